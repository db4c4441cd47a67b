#pragma once

#include "signing/engine/pdf/PdfFacts.h"

#include <string>

class QPDF;

namespace telvar::engine::pdf {

// Has qpdf read the PDF from an open file rather than by name, so that everything the signer learns
// about a file comes from the one it checked, even when the name is given to another file meanwhile.
// qpdf reads through a duplicate of the descriptor, closed with the QPDF object. Throws as
// QPDF::processFile does.
void ProcessDescriptor(QPDF& pdf, int fd, const std::string& name);

// The facts of the PDF read from `fd` into `pdf`, which the caller goes on using: one parse serves
// both the checks and the signer's plan.
Result<PdfFacts> ReadPdfFacts(QPDF& pdf, int fd, const std::string& name);

} // namespace telvar::engine::pdf
