/*
 * Assembles the HTML shell of a page that carries its own parts. HtmlPage sets the body between a
 * fixed style and a fixed script, and writes a content policy whose digests are computed from
 * those same two strings, so text and digest cannot drift apart. Pictures travel inside the page:
 * FigureImage encodes a canvas as PNG, PngImage wraps the bytes as a data URI, and the panels'
 * values ride along in a data-cells attribute that the script parses. The body goes in as it
 * stands, so its builder escapes text beforehand; titles and descriptions are escaped here.
 */
#include "tools/probe/report/ReportPage.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "tools/probe/system/Sha256.h"
#include "tools/probe/report/ProfilePlot.h"

namespace probe {

namespace {

// The policy admits this one text by its digest, so a style attribute in the body would be ignored
// by the browser: markup has to be styled through the classes named here.
const char* const Style = R"(
body { font-family: "DejaVu Sans", Verdana, sans-serif; margin: 1.5em 2em; color: #1e1e1e; max-width: 1500px; }
h1 { font-size: 1.5em; } h2 { font-size: 1.25em; border-bottom: 1px solid #ccc; margin-top: 2em; } h3 { font-size: 1.05em; }
table { border-collapse: collapse; margin: 0.6em 0; font-size: 0.9em; }
th, td { border: 1px solid #ccc; padding: 0.25em 0.5em; text-align: left; vertical-align: top; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
.fault { color: #a00; } .ok { color: #070; } .mark { font-weight: bold; }
.verdict .note { color: #444; }
img.figure { max-width: 100%; cursor: zoom-in; border: 1px solid #eee; }
img.figure.big { max-width: none; cursor: zoom-out; }
svg.plot { border: 1px solid #eee; margin: 0.3em; background: #fff; }
.verdict { border: 2px solid #444; padding: 0.3em 1em; margin: 1em 0; } .verdict h2 { margin-top: 0.3em; }
svg .ptitle { font-size: 15px; } svg .tick { font-size: 13px; } svg .axis, svg .legend { font-size: 14px; }
.readout { font-size: 0.85em; color: #444; min-height: 1.3em; }
.row { display: flex; flex-wrap: wrap; align-items: flex-start; gap: 0.5em; }
code, pre { font-family: "DejaVu Sans Mono", monospace; font-size: 0.9em; }
pre { background: #f6f6f6; padding: 0.5em; overflow-x: auto; }
@media print {
  body { margin: 0; max-width: none; font-size: 10pt; }
  .hint, .readout { display: none; }
  h3.bin { break-before: page; }
  h2, h3 { break-after: avoid; }
  table { max-width: 100%; }
  thead { display: table-header-group; }
  tr, img, svg { break-inside: avoid; }
  th, td, code { overflow-wrap: anywhere; }
  img.figure, img.figure.big { max-width: 100%; border: none; }
  svg.plot { max-width: 100%; height: auto; }
  .row { display: block; }
  pre { white-space: pre-wrap; overflow-wrap: anywhere; }
}
)";

// Finds its elements by svg.zoomable, img.figure and data-cells, so the markup must use these
// names. The zoom keeps the point under the pointer in place: in a box 100 wide from 0, with the
// pointer a quarter across and a factor of 0.8, the width becomes 80 and the left edge 5, and 5 +
// 0.25 * 80 is 25 as before. Panel values are read with alpha as the slower index, the order
// FigureImage must keep.
const char* const Script = R"(
// Zoom a plot with the mouse wheel about the pointer; a double click restores it
for (const svg of document.querySelectorAll('svg.zoomable')) {
  const home = svg.getAttribute('viewBox').split(' ').map(Number);
  let box = home.slice();
  const show = () => svg.setAttribute('viewBox', box.join(' '));
  svg.addEventListener('wheel', (e) => {
    e.preventDefault();
    const r = svg.getBoundingClientRect();
    const fx = (e.clientX - r.left) / r.width, fy = (e.clientY - r.top) / r.height;
    const k = e.deltaY < 0 ? 0.8 : 1.25;
    const w = Math.min(box[2] * k, home[2]), h = Math.min(box[3] * k, home[3]);
    box = [box[0] + (box[2] - w) * fx, box[1] + (box[3] - h) * fy, w, h];
    show();
  }, { passive: false });
  svg.addEventListener('dblclick', () => { box = home.slice(); show(); });
}
// A click shows a picture at its full size, another click fits it again
for (const img of document.querySelectorAll('img.figure'))
  img.addEventListener('click', () => img.classList.toggle('big'));
// Read out the heat-map cell under the pointer, from the values the picture carries
for (const img of document.querySelectorAll('img.figure[data-cells]')) {
  const panels = JSON.parse(img.dataset.cells);
  const readout = document.createElement('div');
  readout.className = 'readout';
  readout.textContent = 'Point at a panel to read its cells.';
  img.after(readout);
  img.addEventListener('mousemove', (e) => {
    const r = img.getBoundingClientRect();
    const x = (e.clientX - r.left) * img.naturalWidth / r.width, y = (e.clientY - r.top) * img.naturalHeight / r.height;
    for (const p of panels) {
      const fx = (x - p.left) / p.width, fy = (y - p.top) / p.height;
      if (fx < 0 || fx >= 1 || fy < 0 || fy >= 1) continue;
      const alpha = p.alpha[0] + fx * (p.alpha[1] - p.alpha[0]), beta = p.beta[1] - fy * (p.beta[1] - p.beta[0]);
      const a = Math.floor(fx * p.cells[0]), b = Math.floor((1 - fy) * p.cells[1]);
      readout.textContent = `${p.name}: \u03b1 ${alpha.toFixed(5)}, \u03b2 ${beta.toFixed(5)}: ${p.values[a * p.cells[1] + b]}`;
      return;
    }
  });
}
)";

// The CSP source for a text allowed by its digest.
std::string DigestSource(const std::string& text) {
    // The policy wants the base64 of the raw digest, not of its hex digits, so each pair of digits
    // is first turned back into one byte: "4f" becomes the byte 79.
    std::string hex = Sha256OfBytes(text), raw;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return "'sha256-" + Base64(raw) + "'";
}

}  // namespace

// Packs three bytes into 24 bits and writes them as four digits of six bits. A short last group is
// filled with zero bits and padded with "=": the two bytes "Ma" give "TWE=".
std::string Base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of three: 4 bytes need 8 digits.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Going through unsigned char matters where char is signed: a byte of 0x80 or more would
        // otherwise extend its sign into the bits above.
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return out;
}

// The tag must stay the last thing written, with ">" as its final character: FigureImage inserts
// an attribute just before it.
std::string PngImage(const std::string& png, const std::string& description) {
    return "<img class=\"figure\" alt=\"" + EscapeHtml(description) + "\" title=\"" + EscapeHtml(description) +
           "\" src=\"data:image/png;base64," + Base64(png) + "\">";
}

std::string FigureImage(const Canvas& figure, const std::vector<ShownPanel>& panels, const std::string& description) {
    nlohmann::json cells = nlohmann::json::array();
    for (const ShownPanel& p : panels) {
        // Four significant digits: what a reader needs, at a quarter of the bytes
        nlohmann::json values = nlohmann::json::array();
        // Rounds through text and back so that the JSON holds short numbers, not strings: 0.123456
        // is stored as 0.1235.
        for (double v : p.values.values) {
            char text[32];
            std::snprintf(text, sizeof text, "%.4g", v);
            values.push_back(std::stod(text));
        }
        // The keys are those the script reads. Places are in pixels of the full-size picture, to
        // which the script scales the pointer, and "cells" gives alpha before beta because the
        // script steps through the values by the second number.
        cells.push_back({{"name", p.name}, {"left", p.place.left}, {"top", p.place.top}, {"width", p.place.width},
                         {"height", p.place.height}, {"alpha", {p.values.alphaMin, p.values.alphaMax}},
                         {"beta", {p.values.betaMin, p.values.betaMax}},
                         {"cells", {p.values.alphaCells, p.values.betaCells}}, {"values", values}});
    }
    std::string image = PngImage(EncodePng(figure), description);
    // JSON is full of double quotes, which would end the attribute if left bare; the browser
    // undoes the escaping before the script sees the text.
    return image.insert(image.size() - 1, " data-cells=\"" + EscapeHtml(cells.dump()) + "\"");
}

std::string HtmlPage(const std::string& title, const std::string& body) {
    // Everything is refused by default, then data: pictures and the two digests are let through.
    std::string policy = "default-src 'none'; img-src data:; style-src " + DigestSource(Style) + "; script-src " +
                         DigestSource(Script) + "; base-uri 'none'; form-action 'none'";
    // The digests cover exactly what stands between the tags, so not even a space may be added
    // around Style or Script. The script comes after the body because it looks up its elements as
    // soon as it runs.
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" + EscapeHtml(title) +
           "</title>\n<style>" + Style + "</style>\n</head>\n<body>\n" + body + "\n<script>" + Script +
           "</script>\n</body>\n</html>\n";
}

}  // namespace probe
