// Writes the LV2 bundle's Turtle files from the parameter declaration:
// manifest.ttl, the plug-in's description, its presets (one per program, with
// the start values every program has) and, when the UI is built, the UI's.
//
//   brannowick-lv2-ttl OUTPUT_DIR VERSION DSP_BINARY [UI_BINARY]
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/programs.h"
#include "lv2/lv2_ports.h"
#include "params/parameters.h"

namespace {

using lv2build::kPluginUri;
using lv2build::kPropertyPrefix;

constexpr int kPresetCount = 16;

const char* kPrefixes =
    "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix log:   <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi:  <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
    "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix rsz:   <http://lv2plug.in/ns/ext/resize-port#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work:  <http://lv2plug.in/ns/ext/worker#> .\n"
    "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n\n";

std::string property(const char* name) { return std::string("<") + kPropertyPrefix + name + ">"; }

std::string literal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    std::string s = text;
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

/// The label a host shows: the host name, or where that says nothing
/// ("Internal") the symbol in words.
std::string label(const params::Parameter& p) {
    if (p.name && std::string(p.name) != "Internal") return p.name;
    std::string words = p.symbol;
    for (char& c : words)
        if (c == '_') c = ' ';
    words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
    return words;
}

std::string pluginTtl(int minor, int micro, bool withUi) {
    std::ostringstream t;
    t << kPrefixes;
    for (int index : lv2build::kLv2Parameters) {
        const params::Parameter& p = params::parameter(index);
        t << property(p.symbol) << "\n"
          << "    a lv2:Parameter ;\n"
          << "    rdfs:label " << quoted(label(p)) << " ;\n"
          << "    rdfs:comment \"Normalised 0 to 1, as the VST 2.4 build's parameter " << index << "\" ;\n"
          << "    rdfs:range atom:Float ;\n"
          << "    lv2:default " << literal(p.start) << " ;\n"
          << "    lv2:minimum 0.0 ;\n"
          << "    lv2:maximum 1.0 .\n\n";
    }
    t << "<" << kPluginUri << ">\n"
      << "    a lv2:Plugin, lv2:AnalyserPlugin, doap:Project ;\n"
      << "    doap:name \"Brannowick FREE\" ;\n"
      << "    doap:maintainer [ foaf:name \"Quarrybell\" ] ;\n"
      << "    rdfs:comment \"Turns the signal of a drum trigger into MIDI notes: head hits and side-sticks with "
         "velocities.\" ;\n"
      << "    lv2:minorVersion " << minor << " ;\n"
      << "    lv2:microVersion " << micro << " ;\n"
      << "    lv2:requiredFeature urid:map ;\n"
      << "    lv2:optionalFeature lv2:hardRTCapable, work:schedule, log:log ;\n"
      << "    lv2:extensionData state:interface, work:interface ;\n";
    if (withUi) t << "    ui:ui <" << lv2build::kUiUri << "> ;\n";
    t << "    patch:writable";
    for (std::size_t i = 0; i < lv2build::kLv2Parameters.size(); ++i)
        t << (i ? ",\n        " : " ") << property(params::parameter(lv2build::kLv2Parameters[i]).symbol);
    t << " ;\n";

    auto audio = [&](int index, const char* cls, const char* symbol, const char* name, bool last) {
        t << "    [\n        a lv2:AudioPort, " << cls << " ;\n        lv2:index " << index
          << " ;\n        lv2:symbol \"" << symbol << "\" ;\n        lv2:name \"" << name << "\"\n    ]"
          << (last ? " ;\n" : " ,\n");
    };
    t << "    lv2:port\n";
    audio(lv2build::kInLeft, "lv2:InputPort", "in_left", "Trigger In L", false);
    audio(lv2build::kInRight, "lv2:InputPort", "in_right", "Trigger In R", false);
    audio(lv2build::kOutLeft, "lv2:OutputPort", "out_left", "Out L (silent)", false);
    audio(lv2build::kOutRight, "lv2:OutputPort", "out_right", "Out R (silent)", false);
    t << "    [\n        a lv2:InputPort, atom:AtomPort ;\n        lv2:index " << lv2build::kControl
      << " ;\n        lv2:symbol \"control\" ;\n        lv2:name \"Control\" ;\n"
      << "        atom:bufferType atom:Sequence ;\n        atom:supports midi:MidiEvent, patch:Message ;\n"
      << "        lv2:designation lv2:control\n    ] ,\n";
    t << "    [\n        a lv2:OutputPort, atom:AtomPort ;\n        lv2:index " << lv2build::kNotify
      << " ;\n        lv2:symbol \"notify\" ;\n        lv2:name \"MIDI Out\" ;\n"
      << "        atom:bufferType atom:Sequence ;\n        atom:supports midi:MidiEvent, patch:Message ;\n"
      << "        rsz:minimumSize 65536 ;\n        lv2:designation lv2:control\n    ] ,\n";
    const params::Parameter& debug = params::parameter(params::kDebug);
    t << "    [\n        a lv2:InputPort, lv2:ControlPort ;\n        lv2:index " << lv2build::kDebugPort
      << " ;\n        lv2:symbol \"" << debug.symbol << "\" ;\n        lv2:name \"" << debug.name << "\" ;\n"
      << "        lv2:default " << literal(debug.start)
      << " ;\n        lv2:minimum 0.0 ;\n        lv2:maximum 1.0 ;\n        lv2:portProperty lv2:toggled\n    ]";
    for (int k = 0; k < lv2build::kIndicatorCount; ++k) {
        const auto port = static_cast<std::uint32_t>(lv2build::kFirstIndicatorPort + k);
        const params::Parameter& p = params::parameter(lv2build::indicatorParameter(port));
        t << " ,\n    [\n        a lv2:OutputPort, lv2:ControlPort ;\n        lv2:index " << port
          << " ;\n        lv2:symbol \"" << p.symbol << "\" ;\n        lv2:name \"" << p.name << "\" ;\n"
          << "        lv2:minimum 0.0 ;\n        lv2:maximum 1.0\n    ]";
    }
    t << " .\n";
    return t.str();
}

std::string presetUri(int n) { return std::string("<") + kPropertyPrefix + "preset" + std::to_string(n) + ">"; }
std::string presetName(int n) { return "Init " + std::to_string(n); }

std::string presetsTtl() {
    std::ostringstream t;
    t << kPrefixes;
    for (int n = 1; n <= kPresetCount; ++n) {
        t << presetUri(n) << "\n    a pset:Preset ;\n    lv2:appliesTo <" << kPluginUri << "> ;\n"
          << "    rdfs:label " << quoted(presetName(n)) << " ;\n    state:state [\n";
        for (std::size_t i = 0; i < lv2build::kLv2Parameters.size(); ++i) {
            const params::Parameter& p = params::parameter(lv2build::kLv2Parameters[i]);
            t << "        " << property(p.symbol) << " \"" << literal(p.start) << "\"^^xsd:float"
              << (i + 1 < lv2build::kLv2Parameters.size() ? " ;\n" : "\n");
        }
        t << "    ] .\n\n";
    }
    return t.str();
}

std::string manifestTtl(const std::string& dsp, const std::string& ui) {
    std::ostringstream t;
    t << kPrefixes;
    t << "<" << kPluginUri << ">\n    a lv2:Plugin ;\n    lv2:binary <" << dsp << "> ;\n"
      << "    rdfs:seeAlso <brannowick_free.ttl> .\n\n";
    if (!ui.empty())
        t << "<" << lv2build::kUiUri << ">\n    a ui:X11UI ;\n    ui:binary <" << ui << "> ;\n"
          << "    rdfs:seeAlso <brannowick_free_ui.ttl> .\n\n";
    for (int n = 1; n <= kPresetCount; ++n)
        t << presetUri(n) << "\n    a pset:Preset ;\n    lv2:appliesTo <" << kPluginUri << "> ;\n"
          << "    rdfs:seeAlso <presets.ttl> .\n\n";
    return t.str();
}

std::string uiTtl() {
    std::ostringstream t;
    t << kPrefixes;
    t << "<" << lv2build::kUiUri << ">\n    a ui:X11UI ;\n"
      << "    lv2:requiredFeature urid:map, ui:parent, ui:idleInterface ;\n"
      << "    lv2:optionalFeature ui:touch, ui:resize ;\n"
      << "    lv2:extensionData ui:idleInterface ;\n"
      << "    ui:portNotification\n"
      << "        [ ui:plugin <" << kPluginUri << "> ; lv2:symbol \"notify\" ; ui:protocol atom:eventTransfer ]";
    const params::Parameter& debug = params::parameter(params::kDebug);
    t << " ,\n        [ ui:plugin <" << kPluginUri << "> ; lv2:symbol \"" << debug.symbol
      << "\" ; ui:protocol ui:floatProtocol ]";
    for (int k = 0; k < lv2build::kIndicatorCount; ++k) {
        const auto port = static_cast<std::uint32_t>(lv2build::kFirstIndicatorPort + k);
        t << " ,\n        [ ui:plugin <" << kPluginUri << "> ; lv2:symbol \""
          << params::parameter(lv2build::indicatorParameter(port)).symbol << "\" ; ui:protocol ui:floatProtocol ]";
    }
    t << " .\n";
    return t.str();
}

bool write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) std::fprintf(stderr, "brannowick-lv2-ttl: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR VERSION DSP_BINARY [UI_BINARY]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    int major = 0, minor = 0, micro = 0;
    if (std::sscanf(argv[2], "%d.%d.%d", &major, &minor, &micro) != 3) {
        std::fprintf(stderr, "brannowick-lv2-ttl: version %s is not MAJOR.MINOR.MICRO\n", argv[2]);
        return 2;
    }
    const std::string ui = argc == 5 ? argv[4] : "";
    // LV2 knows only a minor and a micro version, and takes an odd minor for a
    // development one: the minor carries the major and the minor, times ten.
    const int lv2Minor = major * 1000 + minor * 10;
    bool ok = write(dir + "/manifest.ttl", manifestTtl(argv[3], ui));
    ok = write(dir + "/brannowick_free.ttl", pluginTtl(lv2Minor, micro, !ui.empty())) && ok;
    ok = write(dir + "/presets.ttl", presetsTtl()) && ok;
    if (!ui.empty()) ok = write(dir + "/brannowick_free_ui.ttl", uiTtl()) && ok;
    return ok ? 0 : 1;
}
