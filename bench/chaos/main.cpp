// SPDX-License-Identifier: MIT
// The fault campaign: the real clock on one host, the bus server on a second
// joined to it through a switch, and a random network fault every few
// seconds, held for 3 to 12 s (a link drop for 0.3 to 2 s from a random
// phase of the second, a lossy link for a minute), for as long as asked. The invariants of the link
// are judged the whole time; a table closes the run. Not part of `make test`
// or `make bench`: run it with `make chaos`.
//
// Usage: bench_chaos [--seconds N] [--mode neu|udp] [--seed N] [--preload LIBRARY] [--verbose]

#include "bench/chaos/Campaign.h"
#include "tests/support/PrivateNetwork.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <random>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Random network faults against the clock, with its "
                                     "invariants judged throughout.");
    parser.addHelpOption();
    const QCommandLineOption seconds("seconds", "How long faults come (default 3600).", "N",
                                     "3600");
    const QCommandLineOption mode("mode",
                                  "neu: the server named in mode NEU; udp: the default mode, "
                                  "the server found by discovery (default neu).",
                                  "mode", "neu");
    const QCommandLineOption seed("seed", "Replays the faults of an earlier run.", "N");
    const QCommandLineOption preload("preload", "A library the clock is started with.", "library");
    const QCommandLineOption verbose("verbose", "Shows every fault and the clock's log.");
    parser.addOptions({seconds, mode, seed, preload, verbose});
    if (!parser.parse(application.arguments())) {
        std::fprintf(stderr, "chaos: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet("help"))
        parser.showHelp(0);

    // The campaign replaces the default route and the clock broadcasts: only
    // where nothing can leave the machine.
    if (!InPrivateNetwork()) {
        std::fprintf(stderr, "chaos: run it inside a private network namespace: use 'make chaos' "
                             "or scripts/netns-run.sh\n");
        return 3;
    }
    CampaignOptions options;
    bool valid = true;
    options.seconds = parser.value(seconds).toInt(&valid);
    if (!valid || options.seconds < 10) {
        std::fprintf(stderr, "chaos: --seconds wants a number of at least 10\n");
        return 2;
    }
    const QString modeName = parser.value(mode).toLower();
    if (modeName != "neu" && modeName != "udp") {
        std::fprintf(stderr, "chaos: --mode wants neu or udp\n");
        return 2;
    }
    options.discovery = modeName == "udp";
    options.seed = parser.isSet(seed) ? parser.value(seed).toUInt(&valid) : std::random_device{}();
    if (!valid) {
        std::fprintf(stderr, "chaos: --seed wants a number\n");
        return 2;
    }
    options.preload = parser.value(preload);
    options.verbose = parser.isSet(verbose);
    return Campaign(options).Run();
}
