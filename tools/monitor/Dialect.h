// SPDX-License-Identifier: MIT
#pragma once

// How the clock frames its telegrams on the bus:
//   NEU (and UDP): text lines ending in CR LF
//     log-on  "ID:UHR,Uhr" CR LF
//     clock   "UHR:" hh ":" mm ":" ss CR LF
//   ALT: records of 20 characters without line end
//     log-on  "009201UHR" and 11 blanks
//     clock   "9991" hh ":" mm ":" ss and 8 blanks
enum class Dialect { Neu, Alt };
