<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>StatusTooltip</name>
    <message>
        <source>; searching again every second</source>
        <translation>; sucht jede Sekunde wieder</translation>
    </message>
    <message>
        <source>; trying again every second</source>
        <translation>; versucht es jede Sekunde wieder</translation>
    </message>
    <message>
        <source>, which answered on %1</source>
        <translation>, der auf %1 geantwortet hat</translation>
    </message>
    <message>
        <source>SERVER empty: the clock connects to nothing</source>
        <translation>SERVER leer: die Uhr verbindet sich mit nichts</translation>
    </message>
    <message>
        <source>the server is found by a probe</source>
        <translation>der Server wird durch eine Suchanfrage gefunden</translation>
    </message>
    <message>
        <source>the server is found by a probe on %1</source>
        <translation>der Server wird durch eine Suchanfrage auf %1 gefunden</translation>
    </message>
    <message>
        <source>server %1</source>
        <translation>Server %1</translation>
    </message>
    <message>
        <source>searching along the route to 255.255.255.255</source>
        <translation>sucht entlang der Route zu 255.255.255.255</translation>
    </message>
    <message>
        <source>searching on %1</source>
        <translation>sucht auf %1</translation>
    </message>
    <message>
        <source>searching, but no probe can leave: %1</source>
        <translation>sucht, aber keine Suchanfrage kann hinaus: %1</translation>
    </message>
    <message>
        <source>connecting to %1</source>
        <translation>verbindet mit %1</translation>
    </message>
    <message>
        <source>connected to %1</source>
        <translation>verbunden mit %1</translation>
    </message>
    <message>
        <source>; another server than before, %1</source>
        <translation>; ein anderer Server als zuvor, %1</translation>
    </message>
    <message>
        <source>; the name server has not answered for %1 s</source>
        <translation>; der Nameserver antwortet seit %1 s nicht</translation>
    </message>
    <message>
        <source>the attempt to %1 failed with %2</source>
        <translation>der Versuch mit %1 ist gescheitert mit %2</translation>
    </message>
    <message>
        <source>the connection to %1 was closed by the server</source>
        <translation>die Verbindung mit %1 wurde vom Server geschlossen</translation>
    </message>
    <message>
        <source>the connection to %1 was lost: %2</source>
        <translation>die Verbindung mit %1 ist verloren: %2</translation>
    </message>
    <message>
        <source>stopped: %1; not tried again until the clock is started again</source>
        <translation>angehalten: %1; kein neuer Versuch, bis die Uhr neu gestartet wird</translation>
    </message>
    <message>
        <source>mode %1: %2</source>
        <translation>Modus %1: %2</translation>
    </message>
    <message>
        <source>configuration: %1</source>
        <translation>Konfiguration: %1</translation>
    </message>
    <message>
        <source>configuration: %1 (%2, named on the command line, is missing)</source>
        <translation>Konfiguration: %1 (%2, auf der Befehlszeile genannt, fehlt)</translation>
    </message>
    <message>
        <source>%1 is missing</source>
        <translation>%1 fehlt</translation>
    </message>
    <message>
        <source>%1 is larger than %2 bytes</source>
        <translation>%1 ist größer als %2 Bytes</translation>
    </message>
    <message>
        <source>%1 cannot be read (%2)</source>
        <translation>%1 kann nicht gelesen werden (%2)</translation>
    </message>
    <message>
        <source>%1, named on the command line, is missing, and %2</source>
        <translation>%1, auf der Befehlszeile genannt, fehlt, und %2</translation>
    </message>
    <message>
        <source>configuration: none, %1: the defaults apply</source>
        <translation>Konfiguration: keine, %1: es gelten die Vorgaben</translation>
    </message>
    <message>
        <source>configuration: none, %1: the clock sends nothing until it is started again</source>
        <translation>Konfiguration: keine, %1: die Uhr sendet nichts, bis sie neu gestartet wird</translation>
    </message>
</context>
</TS>
