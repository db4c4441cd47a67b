/*
 * Parses a PDF with qpdf from an open descriptor and gathers what signing checks before appending:
 * version, encryption and permissions, each page's crop box and quarter turns, the count of
 * signature fields holding a value dictionary, whether a certification forbids changes, and
 * whether the file needed repair or has no usable last cross-reference. The three ReadPdfFacts
 * forms narrow to the one taking a caller's QPDF, so a caller can keep using the parsed document.
 * RewritePdf separately re-saves a file through qpdf with object streams disabled.
 */
#include "signing/engine/pdf/PdfFacts.h"

#include "signing/engine/pdf/PdfSyntax.h"
#include "signing/engine/pdf/QpdfInput.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace telvar::engine::pdf {

namespace {

int QuarterTurns(QPDFObjectHandle rotate)
{
    if (!rotate.isInteger())
        return 0;
    const long long degrees = rotate.getIntValue();
    // Normalises to 0..3: e.g. -90 gives ((-1 % 4) + 4) % 4 = 3 and 450 gives 1; values that are
    // not multiples of 90 are truncated toward zero first.
    return static_cast<int>((((degrees / 90) % 4) + 4) % 4);
}

// True only when a signature reference's DocMDP /P is 1, the level that allows no change at all.
bool CertifiedNoChanges(QPDFObjectHandle root)
{
    QPDFObjectHandle perms = root.getKey("/Perms");
    if (!perms.isDictionary())
        return false;
    QPDFObjectHandle docMdp = perms.getKey("/DocMDP");
    if (!docMdp.isDictionary())
        return false;
    QPDFObjectHandle refs = docMdp.getKey("/Reference");
    if (!refs.isArray())
        return false;
    for (int i = 0; i < refs.getArrayNItems(); ++i) {
        QPDFObjectHandle ref = refs.getArrayItem(i);
        if (!ref.isDictionary())
            continue;
        QPDFObjectHandle params = ref.getKey("/TransformParams");
        if (!params.isDictionary())
            continue;
        QPDFObjectHandle p = params.getKey("/P");
        // The default level is 2 when /P is absent.
        if (p.isInteger() && p.getIntValue() == 1)
            return true;
    }
    return false;
}

// Keeps NaN and huge coordinates out of later width and placement arithmetic.
double ClampCoordinate(double value)
{
    if (std::isnan(value))
        return 0;
    return std::clamp(value, -kMaxPageCoordinate, kMaxPageCoordinate);
}

} // namespace

void ProcessDescriptor(QPDF& pdf, int fd, const std::string& name)
{
    // qpdf gets its own close-on-exec duplicate, handed over with close set, so the caller's
    // descriptor stays open after parsing.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    FILE* file = copy >= 0 ? ::fdopen(copy, "rb") : nullptr;
    if (file == nullptr) {
        const int err = errno;
        if (copy >= 0)
            ::close(copy);
        throw std::runtime_error("cannot read " + name + ": " + std::strerror(err));
    }
    // qpdf seeks back and forth between small reads: a larger buffer turns most of them into
    // moves inside it instead of system calls.
    std::setvbuf(file, nullptr, _IOFBF, 64 * 1024);
    // The duplicate shares the file offset, which earlier reads through fd may have moved.
    std::rewind(file);
    pdf.processFile(name.c_str(), file, true);
}

Result<PdfFacts> ReadPdfFacts(const std::string& path)
{
    std::error_code ec;
    // A missing path is reported as an I/O error instead of as a parse failure.
    if (!std::filesystem::is_regular_file(path, ec))
        return Error{ErrorCode::Io, "the file does not exist: " + path};
    auto fd = OpenPdfInput(path);
    if (!fd)
        return fd.error();
    auto facts = ReadPdfFacts(*fd, path);
    ::close(*fd);
    return facts;
}

Result<PdfFacts> ReadPdfFacts(int fd, const std::string& path)
{
    QPDF pdf;
    return ReadPdfFacts(pdf, fd, path);
}

Result<PdfFacts> ReadPdfFacts(QPDF& pdf, int fd, const std::string& path)
{
    PdfFacts facts;
    try {
        // Warnings are kept from output but still recorded; any of them marks the file as needing
        // repair.
        pdf.setSuppressWarnings(true);
        ProcessDescriptor(pdf, fd, path);
        facts.version = pdf.getPDFVersion();
        int revision = 0;
        int p = 0;
        facts.encrypted = pdf.isEncrypted(revision, p);
        facts.permissions = facts.encrypted ? p : -1;

        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            PageFacts pf;
            // The corners are reordered so left is below right and bottom below top even for boxes
            // written reversed.
            QPDFObjectHandle box = page.getCropBox(false, false);
            if (box.isRectangle()) {
                const auto r = box.getArrayAsRectangle();
                const double llx = ClampCoordinate(r.llx), urx = ClampCoordinate(r.urx);
                const double lly = ClampCoordinate(r.lly), ury = ClampCoordinate(r.ury);
                pf.left = std::min(llx, urx);
                pf.right = std::max(llx, urx);
                pf.bottom = std::min(lly, ury);
                pf.top = std::max(lly, ury);
            } else {
                // A page without any box: PDF readers fall back to US Letter.
                pf.right = 612;
                pf.top = 792;
            }
            // Truncated to whole points.
            pf.width = static_cast<int>(std::trunc(pf.right - pf.left));
            pf.height = static_cast<int>(std::trunc(pf.top - pf.bottom));
            pf.rotation = QuarterTurns(page.getAttribute("/Rotate", false));
            facts.pages.push_back(pf);
        }

        QPDFAcroFormDocumentHelper acroForm(pdf);
        for (QPDFFormFieldObjectHelper& field : acroForm.getFormFields()) {
            // Only signature fields whose value is a dictionary are counted, so empty signature
            // fields are not.
            if (field.getFieldType() == "/Sig" && field.getValue().isDictionary())
                ++facts.signatureCount;
        }
        facts.certifiedNoChanges = CertifiedNoChanges(pdf.getRoot());
        facts.needsRepair = pdf.anyWarnings();
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password)
            return Error{ErrorCode::NotSupported, "the PDF is protected by a password: " + e.getMessageDetail()};
        return Error{ErrorCode::InvalidInput, e.what()};
    } catch (const std::exception& e) {
        return Error{ErrorCode::InvalidInput, e.what()};
    }
    if (facts.pages.empty())
        return Error{ErrorCode::InvalidInput, "the PDF has no pages"};

    // Run after parsing, on the same descriptor that was parsed.
    auto last = ReadLastXref(fd, path);
    if (!last) {
        // qpdf found its way through a reconstruction; the file is still readable but not appendable.
        facts.needsRepair = true;
    } else {
        facts.lastXref = last->kind;
    }
    return facts;
}

Status RewritePdf(const std::string& input, const std::string& output)
{
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(input.c_str());
        QPDFWriter writer(pdf, output.c_str());
        // Object streams are disabled so every object is written as a top-level object.
        writer.setObjectStreamMode(qpdf_o_disable);
        writer.setStaticID(false);
        writer.write();
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password)
            return Error{ErrorCode::NotSupported, "the PDF is protected by a password: " + e.getMessageDetail()};
        return Error{ErrorCode::InvalidInput, e.what()};
    } catch (const std::exception& e) {
        return Error{ErrorCode::Io, std::string("cannot rewrite the PDF: ") + e.what()};
    }
    return Ok{};
}

} // namespace telvar::engine::pdf
