// ReportPage.h - the shell of a self-contained HTML page: its style, its one
// script (zoom on plots, enlarging pictures on a click) and a
// Content-Security-Policy that lets the page load nothing at all from
// outside itself. Style and script are allowed by their SHA-256 digests
// only, and pictures only as data: URIs, so that a page opened anywhere
// makes no request.
#pragma once

#include <string>
#include <vector>

#include "tools/probe/figures/Figure.h"

namespace probe {

// The complete page around `body` (HTML).
std::string HtmlPage(const std::string& title, const std::string& body);

// Bytes as base64, and a PNG file's bytes as an <img> element.
std::string Base64(const std::string& bytes);
std::string PngImage(const std::string& png, const std::string& description);

// A figure as an <img>, carrying what its panels show so that the page's
// script reads out the cell under the reader's pointer.
std::string FigureImage(const Canvas& figure, const std::vector<ShownPanel>& panels, const std::string& description);

}  // namespace probe
