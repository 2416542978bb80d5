// Figures as PNG or PDF: the SVG is handed to rsvg-convert (Debian's
// librsvg2-bin), the renderer that set-up installs and the tests use.
#pragma once

#include <string>

namespace companion {

enum class Format { svg, png, pdf, unknown };

// By the file's extension, in any case.
Format FormatOf(const std::string& path);

// Whether rsvg-convert is in one of the folders of PATH.
bool RendererInstalled();

// Writes the SVG to path as PNG or PDF at its own size; false, with a
// message, when rsvg-convert cannot be run or fails (path is then removed).
bool Render(const std::string& svg, Format format, const std::string& path, std::string& error);

// Records in a PNG file the resolution it was made at (its pHYs chunk, in
// pixels per metre), so that programs that place it on a page give it the
// size meant; false, with a message, when the file is no PNG or cannot be
// rewritten.
bool SetPngResolution(const std::string& path, double dots_per_inch, std::string& error);

}  // namespace companion
