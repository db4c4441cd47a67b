/*
 * Signs a PDF by appending an incremental update to an unchanged copy of the input. SignPdf reads
 * the facts, the last cross-reference and every copied byte through one open descriptor.
 * BuildUpdate lays out the new objects as text: a signature dictionary with a ByteRange
 * placeholder and a zero-filled /Contents hole, the widget field, an optional stamp appearance and
 * JPEG image, and new versions of the page or /Annots array and the form. It ends with a
 * cross-reference section of the input's kind. SignPdf then patches the ranges, copies and hashes
 * the original, hashes the update without the hole, inserts the caller's CMS and commits.
 */
#include "signing/engine/pdf/PadesWriter.h"

#include "signing/engine/crypto/Encoding.h"
#include "signing/engine/crypto/FileIo.h"
#include "signing/engine/crypto/HashFunction.h"
#include "signing/engine/pdf/PdfFacts.h"
#include "signing/engine/pdf/PdfSyntax.h"
#include "signing/engine/pdf/QpdfInput.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

namespace telvar::engine::pdf {

namespace {

namespace fs = std::filesystem;

// Owns one file descriptor, -1 meaning none, and closes it on destruction or reset; copying is
// deleted so the descriptor is closed by one owner only.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Releases the descriptor and reports whether close succeeded, true when there was none; the
    // member is cleared first so the destructor never closes it a second time.
    bool closeChecked()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Reads errno, so it has to be called right after the failing call, before anything else can
// change errno.
Error IoError(const std::string& what)
{
    return Error{ErrorCode::Io, what + ": " + std::strerror(errno)};
}

// Reference text to an existing object, e.g. object 12 generation 0 gives "12 0 R".
std::string Ref(QPDFObjGen og)
{
    return std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " R";
}

// Reference to an object created by this update, whose generation is 0.
std::string Ref(int obj)
{
    return std::to_string(obj) + " 0 R";
}

// The dictionary's keys as PDF text, with some keys replaced (value text) or dropped (empty text).
std::string DictText(QPDFObjectHandle dict, const std::map<std::string, std::string>& overrides)
{
    std::string out = "<<";
    // A non-dictionary, such as null for an absent /AcroForm, contributes no keys, so the result
    // holds only the overrides.
    if (dict.isDictionary()) {
        for (const std::string& key : dict.getKeys()) {
            // Overridden keys are skipped here and written after the loop, so each key appears
            // once even when it is replaced.
            if (overrides.count(key))
                continue;
            out += QPDFObjectHandle::newName(key).unparse() + " " + dict.getKey(key).unparse() + "\n";
        }
    }
    // Overrides come out in map order; one whose key is absent from the dictionary adds it, one
    // with empty text removes the key.
    for (const auto& [key, value] : overrides) {
        if (!value.empty())
            out += key + " " + value + "\n";
    }
    return out + ">>";
}

// The array's items as PDF text, with one more item at the end.
std::string ArrayTextPlus(QPDFObjectHandle array, const std::string& extra)
{
    std::string out = "[";
    // A null or non-array input yields an array holding only the extra item, e.g. a page without
    // /Annots gets "[12 0 R]".
    if (array.isArray()) {
        for (int i = 0; i < array.getArrayNItems(); ++i)
            out += array.getArrayItem(i).unparse() + " ";
    }
    return out + extra + "]";
}

// Encodes UTF-8 through qpdf's Unicode string, so names outside ASCII are kept as a PDF text
// string.
std::string TextString(const std::string& utf8)
{
    return QPDFObjectHandle::newUnicodeString(utf8).unparse();
}

struct Point {
    double x, y;
};

// Maps a point shown on a page turned by `rotation` quarter turns back to user space.
Point ShownToUser(const PageFacts& page, int rotation, double X, double Y)
{
    const double pw = page.right - page.left;
    const double ph = page.top - page.bottom;
    // Example with a 600 by 800 crop box at the origin and one quarter turn: the shown point (10,
    // 20) maps to (600 - 20, 10) = (580, 10), so shown widths run along the user y axis.
    switch (rotation) {
    case 1:
        return {page.left + pw - Y, page.bottom + X};
    case 2:
        return {page.left + pw - X, page.bottom + ph - Y};
    case 3:
        return {page.left + Y, page.bottom + ph - X};
    // Zero turns, or any value outside 1 to 3, is a plain offset from the crop box's lower-left
    // corner.
    default:
        return {page.left + X, page.bottom + Y};
    }
}

// The widget's /Rect in user space and, for a turned page, the form /Matrix that counter-turns the
// appearance.
struct WidgetGeometry {
    double rect[4] = {0, 0, 0, 0};
    std::string matrix; // empty: identity
};

WidgetGeometry Geometry(const PageFacts& page, const VisibleStamp& stamp)
{
    WidgetGeometry g;
    const double w = stamp.width;
    const double h = stamp.height;
    // User-space placement is taken as given: the rectangle is the stamp itself and no matrix is
    // set.
    if (stamp.space == PlacementSpace::User) {
        g.rect[0] = stamp.x;
        g.rect[1] = stamp.y;
        g.rect[2] = stamp.x + w;
        g.rect[3] = stamp.y + h;
        return g;
    }
    // All four shown corners are mapped because under one or three quarter turns the shown width
    // becomes a user-space height; the rectangle is their bounding box.
    const int r = page.rotation;
    const Point corners[4] = {ShownToUser(page, r, stamp.x, stamp.y), ShownToUser(page, r, stamp.x + w, stamp.y),
                              ShownToUser(page, r, stamp.x, stamp.y + h),
                              ShownToUser(page, r, stamp.x + w, stamp.y + h)};
    // Seeding with the first corner instead of zeros keeps min and max right when every coordinate
    // has the same sign.
    g.rect[0] = g.rect[2] = corners[0].x;
    g.rect[1] = g.rect[3] = corners[0].y;
    for (const Point& p : corners) {
        g.rect[0] = std::min(g.rect[0], p.x);
        g.rect[1] = std::min(g.rect[1], p.y);
        g.rect[2] = std::max(g.rect[2], p.x);
        g.rect[3] = std::max(g.rect[3], p.y);
    }
    // Counter-turn the appearance so that it reads upright on the shown page.
    switch (r) {
    // For one quarter turn the matrix maps form point (x, y) to (h - y, x), so the w by h box
    // becomes h wide and w tall, the same shape as /Rect for that rotation.
    case 1:
        g.matrix = "[0 1 -1 0 " + PdfNumber(h) + " 0]";
        break;
    case 2:
        g.matrix = "[-1 0 0 -1 " + PdfNumber(w) + " " + PdfNumber(h) + "]";
        break;
    case 3:
        g.matrix = "[0 -1 1 0 0 " + PdfNumber(w) + "]";
        break;
    default:
        break;
    }
    return g;
}

// The objects of the update in writing order, then the cross-reference section.
class UpdateBuilder {
public:
    // base is the file offset at which the update text will begin, so each recorded offset is
    // already a position in the output.
    explicit UpdateBuilder(std::uint64_t base) : m_base(base) {}

    // Records the object's offset at its header; writing a number twice keeps only the later
    // offset.
    void beginObject(int num, int gen = 0)
    {
        m_offsets[num] = {m_base + m_text.size(), gen};
        m_text += std::to_string(num) + " " + std::to_string(gen) + " obj\n";
    }
    void endObject() { m_text += "\nendobj\n"; }
    void object(int num, int gen, const std::string& body)
    {
        beginObject(num, gen);
        m_text += body;
        endObject();
    }
    // dictWithoutLength has to end in ">>": its last two characters are cut and replaced by
    // /Length and a closing ">>", e.g. "<</A 1>>" with 5 data bytes becomes "<</A 1/Length 5>>";
    // the newline before endstream is not counted.
    void stream(int num, const std::string& dictWithoutLength, const std::string& data)
    {
        beginObject(num);
        m_text += dictWithoutLength.substr(0, dictWithoutLength.size() - 2) + "/Length " + std::to_string(data.size()) +
                  ">>\nstream\n";
        m_text += data;
        m_text += "\nendstream";
        endObject();
    }
    // Gives direct access so a caller can fill an object opened with beginObject and take
    // positions from the text's size; anything appended moves later offsets.
    std::string& text() { return m_text; }
    std::uint64_t position() const { return m_base + m_text.size(); }
    // Highest object number recorded so far, or 0 when none.
    int highestObject() const { return m_offsets.empty() ? 0 : m_offsets.rbegin()->first; }

    // Writes a classic table listing only this update's objects; each entry is 20 bytes (ten-digit
    // offset, five-digit generation, "n", CR LF) and older objects are found through /Prev.
    void xrefTable(const std::string& trailerKeys, int size)
    {
        // startxref points at the "xref" keyword, taken before it is written.
        const std::uint64_t xrefOffset = position();
        m_text += "xref\n";
        forEachRun([&](int first, int count, Offsets::const_iterator begin, Offsets::const_iterator end) {
            m_text += std::to_string(first) + " " + std::to_string(count) + "\n";
            for (auto it = begin; it != end; ++it) {
                char line[32];
                std::snprintf(line, sizeof line, "%010llu %05d n\r\n",
                              static_cast<unsigned long long>(it->second.offset), it->second.gen);
                m_text += line;
            }
        });
        m_text += "trailer\n<</Size " + std::to_string(size) + trailerKeys + ">>\nstartxref\n" +
                  std::to_string(xrefOffset) + "\n%%EOF\n";
    }

    // Writes a cross-reference stream numbered streamNum whose own entry is part of the index.
    void xrefStream(int streamNum, const std::string& trailerKeys)
    {
        const std::uint64_t xrefOffset = position();
        // Registered before forEachRun runs, so the stream appears in the index it contains; its
        // offset is where its header will start.
        m_offsets[streamNum] = {xrefOffset, 0};
        // Offset width in bytes grows from 4 while the stream's offset needs more, up to 8; all
        // entries lie earlier and fit too. Example: an offset of 5,000,000,000 needs 5 bytes.
        int offsetWidth = 4;
        while (offsetWidth < 8 && (xrefOffset >> (8 * offsetWidth)) != 0)
            ++offsetWidth;
        std::string index;
        std::string data;
        forEachRun([&](int first, int count, Offsets::const_iterator begin, Offsets::const_iterator end) {
            index += std::to_string(first) + " " + std::to_string(count) + " ";
            for (auto it = begin; it != end; ++it) {
                // Each entry is type 1 (in use at an offset), the offset big-endian in offsetWidth
                // bytes, then a two-byte generation, matching /W[1 w 2].
                data += '\x01';
                for (int b = offsetWidth - 1; b >= 0; --b)
                    data += static_cast<char>((it->second.offset >> (8 * b)) & 0xFF);
                data += static_cast<char>((it->second.gen >> 8) & 0xFF);
                data += static_cast<char>(it->second.gen & 0xFF);
            }
        });
        // Drops the trailing space; the map is not empty because streamNum was just added.
        index.pop_back();
        // /Size covers the input's objects and this stream, provided setMinSize was called with
        // the old size first.
        const int size = std::max(m_minSize, streamNum + 1);
        beginObject(streamNum);
        m_offsets[streamNum] = {xrefOffset, 0};
        m_text += "<</Type/XRef/Size " + std::to_string(size) + "/Index[" + index + "]/W[1 " +
                  std::to_string(offsetWidth) + " 2]" + trailerKeys + "/Length " + std::to_string(data.size()) +
                  ">>\nstream\n" + data + "\nendstream";
        endObject();
        m_text += "startxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";
    }
    void setMinSize(int size) { m_minSize = size; }

private:
    struct Entry {
        std::uint64_t offset;
        int gen;
    };
    using Offsets = std::map<int, Entry>;

    // Calls visit(first, count, begin, end) for each run of consecutive object numbers: a
    // cross-reference subsection each.
    template <class Visit> void forEachRun(Visit visit) const
    {
        // Example: numbers 7, 8, 9 and 15 give two runs, (7, 3) and (15, 1); the map's ordering
        // keeps runs ascending.
        for (auto it = m_offsets.begin(); it != m_offsets.end();) {
            auto runEnd = it;
            int count = 0;
            while (runEnd != m_offsets.end() && runEnd->first == it->first + count) {
                ++runEnd;
                ++count;
            }
            visit(it->first, count, it, runEnd);
            it = runEnd;
        }
    }

    std::uint64_t m_base;
    std::string m_text;
    Offsets m_offsets;
    // Lower bound for the stream's /Size, 0 until setMinSize is called.
    int m_minSize = 0;
};

// Fixed-width room for /ByteRange, overwritten in place once the layout is known so that patching
// moves no offset.
constexpr char kByteRangePlaceholder[] = "[0 0000000000 0000000000 0000000000]";

// Everything read from the input that the update is built from.
struct Plan {
    std::string update;           // the appended text
    std::size_t byteRangePos = 0; // offset in `update` of the ByteRange placeholder
    std::size_t contentsPos = 0;  // offset in `update` of "<" of /Contents
    std::string fieldName;
};

// The largest object number readers accept (the format's implementation limit).
constexpr std::int64_t kMaxObjectNumber = 8388607;
// Objects the update adds at most: signature, widget, appearance, image and the xref stream.
constexpr std::int64_t kNewObjects = 5;

// `pdf` is the input as parsed for its facts.
Result<Plan> BuildUpdate(const PadesSignRequest& request, const PdfFacts& facts, QPDF& pdf, std::uint64_t base,
                         XrefKind xrefKind, std::uint64_t prevXref)
{
    QPDFObjectHandle trailer = pdf.getTrailer();
    const auto xrefTable = pdf.getXRefTable();
    // Counted in 64 bits: /Size and the object numbers come from the file and may be anything.
    std::int64_t size64 = trailer.getKey("/Size").isInteger() ? trailer.getKey("/Size").getIntValue() : 0;
    // New numbers start past both /Size and the highest number in the table, so none is reused
    // even when /Size understates the file.
    for (const auto& [og, entry] : xrefTable)
        size64 = std::max<std::int64_t>(size64, static_cast<std::int64_t>(og.getObj()) + 1);
    // Example: a /Size of 8388603 still fits, its five new objects ending at 8388607; 8388604 or a
    // negative /Size is refused.
    if (size64 < 0 || size64 - 1 + kNewObjects > kMaxObjectNumber)
        return Error{ErrorCode::InvalidInput, "the PDF uses object numbers up to " + std::to_string(size64 - 1) +
                                                  ", beyond the format's limit of " + std::to_string(kMaxObjectNumber)};
    // next is the first free object number; oldSize keeps it as the lowest /Size the new section
    // may state.
    int next = static_cast<int>(size64);
    const int oldSize = next;

    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    if (request.pageIndex < 0 || request.pageIndex >= static_cast<int>(pages.size()))
        return Error{ErrorCode::InvalidInput, "the page " + std::to_string(request.pageIndex + 1) + " does not exist"};
    QPDFObjectHandle page = pages[static_cast<std::size_t>(request.pageIndex)].getObjectHandle();
    QPDFObjectHandle root = pdf.getRoot();
    // Rewritten objects keep their number and generation, so the page and catalog must be indirect
    // objects listed in the parsed table for the update to replace them.
    if (!page.isIndirect() || !xrefTable.count(page.getObjGen()) || !root.isIndirect() ||
        !xrefTable.count(root.getObjGen()))
        return Error{ErrorCode::InvalidInput, "the page tree does not match the file's cross-reference table"};

    // The field name must be unique among the form's fields.
    std::set<std::string> names;
    QPDFAcroFormDocumentHelper acroFormHelper(pdf);
    // Both full names and their top-level parts are collected, so the new top-level name cannot
    // clash with a parent; e.g. an existing "Signature1.a" makes the name "Signature2".
    for (QPDFFormFieldObjectHelper& field : acroFormHelper.getFormFields()) {
        const std::string fq = field.getFullyQualifiedName();
        names.insert(fq);
        names.insert(fq.substr(0, fq.find('.')));
    }
    Plan plan;
    for (int n = 1;; ++n) {
        plan.fieldName = "Signature" + std::to_string(n);
        if (!names.count(plan.fieldName))
            break;
    }

    // Numbers are handed out in this order; without a stamp apNum and imageNum stay 0 and unused.
    const int sigNum = next++;
    const int widgetNum = next++;
    const int apNum = request.stamp ? next++ : 0;
    const int imageNum = request.stamp ? next++ : 0;

    // Keyed by object and generation: a second rewrite of one object replaces the first, and
    // bodies are written in key order.
    std::map<QPDFObjGen, std::string> rewritten;
    const std::string widgetRef = Ref(widgetNum);

    // The page's /Annots: an array object of its own is rewritten, else the page gets a direct array.
    QPDFObjectHandle annots = page.getKey("/Annots");
    // An /Annots array shared with another page would show the widget there too, so in that case
    // this page gets its own direct copy instead.
    bool annotsShared = false;
    if (annots.isIndirect() && annots.isArray()) {
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (static_cast<int>(i) != request.pageIndex &&
                pages[i].getObjectHandle().getKey("/Annots").getObjGen() == annots.getObjGen())
                annotsShared = true;
        }
    }
    if (annots.isIndirect() && annots.isArray() && !annotsShared)
        rewritten[annots.getObjGen()] = ArrayTextPlus(annots, widgetRef);
    else
        rewritten[page.getObjGen()] = DictText(page, {{"/Annots", ArrayTextPlus(annots, widgetRef)}});

    // /AcroForm with the new field and SigFlags 3 (signatures exist, append only).
    QPDFObjectHandle acroForm = root.getKey("/AcroForm");
    // A missing or malformed /AcroForm is treated as null, so DictText builds a fresh dictionary
    // from formKeys alone.
    if (!acroForm.isDictionary())
        acroForm = QPDFObjectHandle::newNull();
    QPDFObjectHandle fields = acroForm.isDictionary() ? acroForm.getKey("/Fields") : QPDFObjectHandle::newNull();
    std::map<std::string, std::string> formKeys;
    formKeys["/SigFlags"] = "3";
    // A true /NeedAppearances is written as false; a false or absent one is left as it is.
    if (acroForm.isDictionary() && acroForm.getKey("/NeedAppearances").isBool() &&
        acroForm.getKey("/NeedAppearances").getBoolValue())
        formKeys["/NeedAppearances"] = "false";
    // An indirect /Fields array is rewritten unless it is the same object already rewritten as
    // /Annots; then the fields are inlined into the form so that object gets only one new version.
    if (fields.isIndirect() && fields.isArray() && !rewritten.count(fields.getObjGen()))
        rewritten[fields.getObjGen()] = ArrayTextPlus(fields, widgetRef);
    else
        formKeys["/Fields"] = ArrayTextPlus(fields, widgetRef);

    const std::string formText = DictText(acroForm, formKeys);
    if (acroForm.isIndirect()) {
        QPDFObjectHandle sigFlags = acroForm.getKey("/SigFlags");
        // An indirect form whose only change would be /SigFlags already at 3 is not rewritten,
        // e.g. when its indirect /Fields array was rewritten on its own.
        const bool unchanged = formKeys.size() == 1 && sigFlags.isInteger() && sigFlags.getIntValue() == 3;
        if (!unchanged)
            rewritten[acroForm.getObjGen()] = formText;
    } else {
        // A direct /AcroForm lives inside the catalog, so the catalog is rewritten with the new
        // form inlined.
        std::string& catalog = rewritten[root.getObjGen()];
        catalog = DictText(root, {{"/AcroForm", formText}});
    }

    UpdateBuilder out(base);
    // 1. The signature dictionary, with placeholders patched once the layout is known.
    out.beginObject(sigNum);
    // The builder's own buffer: sizes taken from it are offsets within the update text, which
    // SignPdf turns into file offsets by adding base.
    std::string& t = out.text();
    t += "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached/M" +
         QPDFObjectHandle::newString(PdfDate(request.signingTime)).unparse();
    if (!request.signerName.empty())
        t += "/Name" + TextString(request.signerName);
    if (!request.reason.empty())
        t += "/Reason" + TextString(request.reason);
    if (!request.location.empty())
        t += "/Location" + TextString(request.location);
    t += "/ByteRange";
    // Remembered so SignPdf can overwrite the placeholder in place with the real ranges.
    plan.byteRangePos = t.size();
    t += kByteRangePlaceholder;
    t += "\n/Contents ";
    plan.contentsPos = t.size();
    // Two hex digits per reserved byte: the default 16384 gives 32768 zeros, and the gap later
    // kept out of the hash is 32770 bytes with the angle brackets.
    t += "<" + std::string(request.contentsReserve * 2, '0') + ">";
    t += ">>";
    out.endObject();

    // 2. The widget, which is also the signature field.
    const PageFacts& pageFacts = facts.pages[static_cast<std::size_t>(request.pageIndex)];
    // /F 4 sets the Print flag; the widget is also the field, carrying /FT, /T and /V itself.
    std::string widget = "<</Type/Annot/Subtype/Widget/FT/Sig/T" +
                         QPDFObjectHandle::newString(plan.fieldName).unparse() + "/V " + Ref(sigNum) + "/F 4/P " +
                         Ref(page.getObjGen());
    if (request.stamp) {
        const VisibleStamp& stamp = *request.stamp;
        auto jpeg = ReadJpegInfo(stamp.jpeg);
        if (!jpeg)
            return jpeg.error();
        // Written as a negation so NaN sizes are refused as well as zero and negative ones.
        if (!(stamp.width > 0 && stamp.height > 0))
            return Error{ErrorCode::InvalidInput, "the stamp has no size"};
        const WidgetGeometry g = Geometry(pageFacts, stamp);
        widget += "/Rect[" + PdfNumber(g.rect[0]) + " " + PdfNumber(g.rect[1]) + " " + PdfNumber(g.rect[2]) + " " +
                  PdfNumber(g.rect[3]) + "]/AP<</N " + Ref(apNum) + ">>>>";
        out.object(widgetNum, 0, widget);

        const std::string w = PdfNumber(stamp.width);
        const std::string h = PdfNumber(stamp.height);
        // The form's box is the stamp's own size; the matrix turns it for rotated pages and the
        // content scales the unit-square image to w by h.
        std::string form = "<</Type/XObject/Subtype/Form/BBox[0 0 " + w + " " + h + "]";
        if (!g.matrix.empty())
            form += "/Matrix" + g.matrix;
        form += "/Resources<</XObject<</Img " + Ref(imageNum) + ">>>>>>";
        out.stream(apNum, form, "q " + w + " 0 0 " + h + " 0 0 cm /Img Do Q");

        // Indexed by the JPEG's component count: 1 is gray, 3 RGB, 4 CMYK.
        static const char* const spaces[] = {"", "/DeviceGray", "", "/DeviceRGB", "/DeviceCMYK"};
        std::string image = "<</Type/XObject/Subtype/Image/Width " + std::to_string(jpeg->width) + "/Height " +
                            std::to_string(jpeg->height) + "/ColorSpace" + spaces[jpeg->components] +
                            "/BitsPerComponent 8/Filter/DCTDecode";
        // Four-component pictures get a /Decode array that inverts every component.
        if (jpeg->components == 4)
            image += "/Decode[1 0 1 0 1 0 1 0]";
        image += ">>";
        out.stream(imageNum, image, std::string(stamp.jpeg.begin(), stamp.jpeg.end()));
    } else {
        // An invisible signature has a zero-size rectangle and no appearance.
        widget += "/Rect[0 0 0 0]>>";
        out.object(widgetNum, 0, widget);
    }

    // 3. New versions of the objects that hold /Annots and /AcroForm, under their own numbers.
    for (const auto& [og, body] : rewritten)
        out.object(og.getObj(), og.getGen(), body);

    // 4. The cross-reference section, of the same kind as the previous one.
    std::string trailerKeys = "/Root " + Ref(root.getObjGen());
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (info.isIndirect())
        trailerKeys += "/Info " + Ref(info.getObjGen());
    else if (info.isDictionary())
        trailerKeys += "/Info " + info.unparse();
    // /ID is copied as it stands, each identifier unparsed in binary form so its bytes are kept.
    if (trailer.getKey("/ID").isArray()) {
        QPDFObjectHandle id = trailer.getKey("/ID");
        trailerKeys += "/ID[";
        for (int i = 0; i < id.getArrayNItems(); ++i)
            trailerKeys += id.getArrayItem(i).unparseBinary();
        trailerKeys += "]";
    }
    // /Prev chains this section to the input's last one so unchanged objects are still found.
    trailerKeys += "/Prev " + std::to_string(prevXref);
    if (xrefKind == XrefKind::Stream) {
        out.setMinSize(oldSize);
        // The xref stream takes the next free number, or one past any higher number already
        // written.
        out.xrefStream(std::max(next, out.highestObject() + 1), trailerKeys);
    } else {
        // /Size is the larger of the old size and one past the highest object written.
        out.xrefTable(trailerKeys, std::max(oldSize, out.highestObject() + 1));
    }
    plan.update = std::move(out.text());
    return plan;
}

} // namespace

namespace {

// Size, change time and identity of a file: the update is planned from one reading of the input and
// appended to the bytes of another, so the file must not be written to in between.
bool SameFileState(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

Error InputChanged(const std::string& path)
{
    return Error{ErrorCode::InvalidInput, path + " changed while it was being signed"};
}

// Function-local static, empty unless a test sets it; one hook is shared by every call in the
// process.
std::function<void()>& InputCheckedHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

void SetInputCheckedHookForTests(std::function<void()> hook)
{
    InputCheckedHook() = std::move(hook);
}

Result<SignedPdf> SignPdf(const PadesSignRequest& given, const CmsBuilder& buildCms)
{
    // Copied so pageFor can set pageIndex without touching the caller's request.
    PadesSignRequest request = given;
    // Everything is read from this one descriptor: the facts, the plan of the update and the copied
    // bytes all come from the same file even when its name is given to another one meanwhile (a sync
    // client or an editor saving by rename).
    auto opened = OpenPdfInput(request.inputPath);
    if (!opened)
        return opened.error();
    // Owns the descriptor, so every early return closes it.
    Fd in(*opened);
    struct stat st {};
    // This first stat is the reference compared after the copy, and its size is the exact length
    // copied.
    if (::fstat(in.get(), &st) != 0)
        return IoError("cannot read " + request.inputPath);
    QPDF pdf;
    auto factsResult = ReadPdfFacts(pdf, in.get(), request.inputPath);
    if (!factsResult)
        return factsResult.error();
    const PdfFacts& facts = *factsResult;
    // pageFor sees the page count of this very parse.
    if (request.pageFor)
        request.pageIndex = request.pageFor(facts.pageCount());
    // permissions is -1 only for unencrypted files, so any encrypted file is refused here.
    if (facts.encrypted || facts.permissions != -1)
        return Error{ErrorCode::NotSupported, "the PDF is encrypted or its permissions are restricted"};
    if (facts.needsRepair)
        return Error{ErrorCode::InvalidInput, "the PDF is damaged and would need a repair"};
    if (facts.certifiedNoChanges)
        return Error{ErrorCode::NotSupported, "a certification signature forbids any change to the PDF"};
    if (request.pageIndex < 0 || request.pageIndex >= facts.pageCount())
        return Error{ErrorCode::InvalidInput, "the page " + std::to_string(request.pageIndex + 1) + " does not exist"};
    // Reserve between 1 KiB and 1 MiB, which bounds the hex hole to at most 2 MiB of zeros.
    if (request.contentsReserve < 1024 || request.contentsReserve > 1024 * 1024)
        return Error{ErrorCode::InvalidInput, "the reserved signature size is out of range"};

    struct stat existing {};
    // Refuses an output path naming the same file as the opened input, a hard link included.
    if (::stat(request.outputPath.c_str(), &existing) == 0 && existing.st_dev == st.st_dev &&
        existing.st_ino == st.st_ino)
        return Error{ErrorCode::InvalidInput, "the output would overwrite the input"};

    // The update's /Prev and cross-reference kind come from the input's last section.
    auto last = ReadLastXref(in.get(), request.inputPath);
    if (!last)
        return last.error();

    const auto originalSize = static_cast<std::uint64_t>(st.st_size);

    // The original must end with an end-of-line before the first appended object.
    char lastByte = '\n';
    if (originalSize > 0 && ::pread(in.get(), &lastByte, 1, static_cast<off_t>(originalSize - 1)) != 1)
        return IoError("cannot read " + request.inputPath);
    // Example: a file ending in "%%EOF" with no newline gets one "\n", so base is one past its
    // size; the separator is written and hashed like the update.
    const std::string separator = (lastByte == '\n' || lastByte == '\r') ? "" : "\n";
    const std::uint64_t base = originalSize + separator.size();

    // Runs after every check on the input and before the update is planned.
    if (InputCheckedHook())
        InputCheckedHook()();
    // Starts as an error only because Result needs a value; it is replaced below or the function
    // returns.
    Result<Plan> planResult = Error{ErrorCode::InvalidInput, ""};
    // qpdf reports malformed objects by throwing; they become invalid-input errors.
    try {
        planResult = BuildUpdate(request, facts, pdf, base, last->kind, last->offset);
    } catch (const std::exception& e) {
        return Error{ErrorCode::InvalidInput, e.what()};
    }
    if (!planResult)
        return planResult.error();
    Plan& plan = *planResult;

    // ByteRange: everything but the hex string of /Contents, delimiters included.
    SignedPdf result;
    result.fieldName = plan.fieldName;
    // File offsets of the gap, from its "<" to just past its ">"; e.g. base 1000, contentsPos 300
    // and a 16384-byte reserve give gapStart 1300 and gapEnd 34070.
    const std::uint64_t gapStart = base + plan.contentsPos;
    const std::uint64_t gapEnd = gapStart + 2 * request.contentsReserve + 2;
    const std::uint64_t total = base + plan.update.size();
    result.byteRange[0] = 0;
    result.byteRange[1] = gapStart;
    result.byteRange[2] = gapEnd;
    result.byteRange[3] = total - gapEnd;
    {
        // Padded with spaces before "]" to the placeholder's exact width so no offset moves;
        // numbers too long for that room refuse the file.
        std::string range =
            "[0 " + std::to_string(gapStart) + " " + std::to_string(gapEnd) + " " + std::to_string(total - gapEnd);
        const std::size_t room = sizeof kByteRangePlaceholder - 1;
        if (range.size() + 1 > room)
            return Error{ErrorCode::NotSupported, "the PDF is too large to sign"};
        range += std::string(room - 1 - range.size(), ' ') + "]";
        plan.update.replace(plan.byteRangePos, room, range);
    }

    AtomicFileWriter out;
    // Created with the input's read and write permission bits; nothing is committed until the end.
    if (auto created = out.Open(request.outputPath, st.st_mode & 0666); !created)
        return created.error();

    HashFunction sha256("SHA256");

    // Copy the original and hash it on the way: one pass over a file that may be very large.
    const ReadBuffer chunk;
    std::uint64_t copied = 0;
    // Copies only originalSize bytes even if the file has grown; any change is caught by the stat
    // comparison after the loop.
    while (copied < originalSize) {
        const ssize_t n = ::pread(in.get(), chunk.data(), kFileChunkSize, static_cast<off_t>(copied));
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 before originalSize is reached means the file shrank, and fails like a read
        // error.
        if (n <= 0)
            return IoError("cannot read " + request.inputPath);
        const auto len =
            static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n), originalSize - copied));
        const std::string_view piece(reinterpret_cast<const char*>(chunk.data()), len);
        if (auto hashed = sha256.Update(AsBytes(piece)); !hashed)
            return hashed.error();
        if (auto written = out.Write(AsBytes(piece)); !written)
            return written.error();
        copied += len;
    }
    struct stat after {};
    // A difference in device, inode, size or modification time since the first stat refuses the
    // file rather than signing bytes from two states.
    if (::fstat(in.get(), &after) != 0 || !SameFileState(st, after))
        return InputChanged(request.inputPath);
    in.reset();
    // Everything but the hexadecimal room of /Contents, which the signature fills.
    const std::string_view update(plan.update);
    const std::size_t afterGap = plan.contentsPos + 2 * request.contentsReserve + 2;
    // Hashed in output order: separator, update up to "<", then everything after ">", leaving the
    // hex hole out.
    for (const std::string_view signedPart :
         {std::string_view(separator), update.substr(0, plan.contentsPos), update.substr(afterGap)}) {
        if (auto hashed = sha256.Update(AsBytes(signedPart)); !hashed)
            return hashed.error();
    }
    const Result<Bytes> digest = sha256.Finish();
    if (!digest)
        return digest.error();

    Result<Bytes> cms = buildCms(*digest);
    if (!cms)
        return cms.error();
    if (cms->empty())
        return Error{ErrorCode::Crypto, "the signature is empty"};
    // Compared in bytes, since each byte takes two hex digits of the reserved room.
    if (cms->size() > request.contentsReserve)
        return Error{ErrorCode::NotSupported,
                     "the signature (" + std::to_string(cms->size()) + " bytes) does not fit the reserved room"};
    const std::string contents = ToHex(*cms);
    // Written just after "<"; a shorter signature leaves the remaining zeros, which the hash never
    // covered.
    plan.update.replace(plan.contentsPos + 1, contents.size(), contents);

    // The original was written during the copy; only the separator and the patched update remain.
    for (const std::string* part : {&separator, static_cast<const std::string*>(&plan.update)})
        if (auto written = out.Write(AsBytes(*part)); !written)
            return written.error();
    if (auto committed = out.Commit(); !committed)
        return committed.error();
    return result;
}

} // namespace telvar::engine::pdf
