#pragma once

#include <string>

class QPDF;

namespace telvar::engine::pdf {

// Has qpdf read the PDF from an open file rather than by name, so that everything the signer learns
// about a file comes from the one it checked, even when the name is given to another file meanwhile.
// qpdf reads through a duplicate of the descriptor, closed with the QPDF object. Throws as
// QPDF::processFile does.
void ProcessDescriptor(QPDF& pdf, int fd, const std::string& name);

} // namespace telvar::engine::pdf
