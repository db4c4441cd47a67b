// XAdES enveloped signatures: checked by xmlsec1 (crypto, references, trust in the test CA) and by
// reading the signed properties back, since xmlsec1 does not look at XAdES semantics.

#include "DomXAdESOracle.h"
#include "SoftwareKeyDevice.h"
#include "TokenDevice.h"
#include "signing/engine/xml/StreamingCanonicalizer.h"
#include "signing/engine/xml/XAdESSigner.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <openssl/asn1.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <random>
#include <sys/resource.h>

using namespace telvar;
using engine::ErrorCode;
using engine::SignatureEncoding;

namespace {

// The row tampering with it needs ">100.00<" to occur exactly once in the signed file.
const QByteArray kPlainDoc = "<doc><Importo>100.00</Importo></doc>";

// Default and prefixed namespaces, comments and PIs outside and inside the root, unordered
// attributes, CDATA, character references, CRLF line ends and indentation.
const QByteArray kRichDoc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                            "<!-- leading comment -->\r\n"
                            "<?app instruction?>\r\n"
                            "<p:Fattura xmlns:p=\"urn:example:fattura\" xmlns=\"urn:example:default\" versione=\"1\" "
                            "b='2' a=\"1\">\r\n"
                            "  <Header><Importo valuta=\"EUR\">100.00</Importo><Nota><![CDATA[a < b & c]]></Nota>"
                            "<Citt\xc3\xa0>Forl\xc3\xac &#233;</Citt\xc3\xa0></Header>\r\n"
                            "  <!-- inner comment -->\r\n"
                            "  <p:Body xmlns:x=\"urn:x\"><x:Item x:k=\"v\"/></p:Body>\r\n"
                            "</p:Fattura>\r\n";

// One default namespace on the root and one more further down.
const QByteArray kNamespacedDoc = "<Fattura xmlns=\"urn:example:default\"><Header><Importo>100.00</Importo></Header>"
                                  "<Body xmlns:x=\"urn:x\"><x:Item x:k=\"v\"/></Body></Fattura>";

// A document whose declared encoding is not UTF-8, with single bytes above 0x7F in an element name
// and in text.
const QByteArray kLatin1Doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<doc><Importo>100.00</Importo>"
                              "<Citt\xe0>Forl\xec</Citt\xe0></doc>\n";

// Values read back from a signed file. signatures counts every ds:Signature start tag.
// signatureIsLastChildOfRoot holds only when the root's last child, whitespace aside, is a
// Signature that starts at depth 2.
struct SignedParts {
    QString signatureId, qualifyingTarget, documentRefId, documentRefUri, propsRefType, propsRefUri, propsId;
    QString objectReference, mimeType, signingTime, certDigest, certDigestMethod, issuerSerial, x509Certificate;
    QString signatureMethod;
    int signatures = 0;
    bool signatureIsLastChildOfRoot = false;
};

// Single forward pass with QXmlStreamReader. Each field keeps the last value seen, so with several
// signatures the fields describe the last one.
SignedParts ReadSignedParts(const QByteArray& xml)
{
    SignedParts parts;
    QXmlStreamReader reader(xml);
    const QString ds = "http://www.w3.org/2000/09/xmldsig#";
    const QString xades = "http://uri.etsi.org/01903/v1.3.2#";
    // Number of open elements: the root is depth 1 and its children are depth 2.
    int depth = 0;
    bool inSigningCertificate = false;
    // Set when a Signature child of the root has just closed. A later start tag, non-whitespace
    // content, or content at another depth clears it. For example, a comment after the Signature
    // clears it and leaves signatureIsLastChildOfRoot false.
    bool signatureJustClosedAtDepth1 = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            signatureJustClosedAtDepth1 = false;
            ++depth;
            const auto ns = reader.namespaceUri();
            const auto name = reader.name();
            const auto attrs = reader.attributes();
            if (ns == ds && name == u"Signature") {
                ++parts.signatures;
                parts.signatureId = attrs.value("Id").toString();
            } else if (ns == ds && name == u"SignatureMethod") {
                parts.signatureMethod = attrs.value("Algorithm").toString();
            } else if (ns == ds && name == u"Reference") {
                // In the signer's layout only the SignedProperties reference carries a Type
                // attribute, so its presence tells the two references apart.
                if (attrs.hasAttribute("Type")) {
                    parts.propsRefType = attrs.value("Type").toString();
                    parts.propsRefUri = attrs.value("URI").toString();
                } else {
                    parts.documentRefId = attrs.value("Id").toString();
                    parts.documentRefUri = attrs.value("URI").toString();
                }
            } else if (ns == xades && name == u"QualifyingProperties") {
                parts.qualifyingTarget = attrs.value("Target").toString();
            } else if (ns == xades && name == u"SignedProperties") {
                parts.propsId = attrs.value("Id").toString();
            } else if (ns == xades && name == u"SigningCertificateV2") {
                inSigningCertificate = true;
            } else if (ns == ds && name == u"DigestMethod" && inSigningCertificate) {
                parts.certDigestMethod = attrs.value("Algorithm").toString();
            } else if (ns == ds && name == u"DigestValue" && inSigningCertificate) {
                // readElementText consumes the element's end tag, so no EndElement token follows.
                // depth is lowered by hand to stay balanced.
                parts.certDigest = reader.readElementText();
                --depth;
            } else if (ns == xades && name == u"IssuerSerialV2") {
                parts.issuerSerial = reader.readElementText();
                --depth;
            } else if (ns == xades && name == u"SigningTime") {
                parts.signingTime = reader.readElementText();
                --depth;
            } else if (ns == xades && name == u"DataObjectFormat") {
                parts.objectReference = attrs.value("ObjectReference").toString();
            } else if (ns == xades && name == u"MimeType") {
                parts.mimeType = reader.readElementText();
                --depth;
            } else if (ns == ds && name == u"X509Certificate") {
                parts.x509Certificate = reader.readElementText();
                --depth;
            }
        } else if (reader.isEndElement()) {
            if (reader.namespaceUri() == xades && reader.name() == u"SigningCertificateV2")
                inSigningCertificate = false;
            // Depth is still that of the closing element here, so depth 2 means the Signature is a
            // direct child of the root.
            const bool closingSignature = reader.namespaceUri() == ds && reader.name() == u"Signature" && depth == 2;
            --depth;
            // When the root closes, the flag records whether the Signature was the last thing
            // inside it.
            if (depth == 0)
                parts.signatureIsLastChildOfRoot = signatureJustClosedAtDepth1;
            signatureJustClosedAtDepth1 = closingSignature;
        } else if (!reader.isWhitespace() || depth != 1) {
            if (!reader.isEndDocument())
                signatureJustClosedAtDepth1 = false;
        }
    }
    return parts;
}

// IssuerSerial decoded with OpenSSL's own GeneralNames and INTEGER decoders, compared with the cert.
bool IssuerSerialMatches(const QByteArray& der, const QByteArray& certDer)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(certDer.constData());
    X509* cert = d2i_X509(nullptr, &p, certDer.size());
    const unsigned char* q = reinterpret_cast<const unsigned char*>(der.constData());
    ASN1_SEQUENCE_ANY* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &q, der.size());
    bool match = false;
    if (cert && seq && sk_ASN1_TYPE_num(seq) == 2) {
        ASN1_TYPE* names = sk_ASN1_TYPE_value(seq, 0);
        ASN1_TYPE* serial = sk_ASN1_TYPE_value(seq, 1);
        if (names->type == V_ASN1_SEQUENCE && serial->type == V_ASN1_INTEGER) {
            const unsigned char* n = names->value.sequence->data;
            GENERAL_NAMES* gens = d2i_GENERAL_NAMES(nullptr, &n, names->value.sequence->length);
            if (gens && sk_GENERAL_NAME_num(gens) == 1) {
                GENERAL_NAME* gen = sk_GENERAL_NAME_value(gens, 0);
                match = gen->type == GEN_DIRNAME &&
                        X509_NAME_cmp(gen->d.directoryName, X509_get_issuer_name(cert)) == 0 &&
                        ASN1_INTEGER_cmp(serial->value.integer, X509_get0_serialNumber(cert)) == 0;
            }
            // The OpenSSL free functions accept null, so this and the cleanup below also run when
            // a decode failed.
            GENERAL_NAMES_free(gens);
        }
    }
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    X509_free(cert);
    return match;
}

// Documents where canonical XML and libxml2's serialisation each have a rule to get right.
QList<QPair<const char*, QByteArray>> CanonicalisationCases()
{
    // About 540 KB of text (27 bytes per repetition), so references and multibyte characters fall
    // across the parser's input chunks.
    QByteArray manySpecials;
    for (int i = 0; i < 20000; ++i)
        manySpecials += "a&amp;b&lt;c&gt;&#13;\xc3\xa0\n\"'\t";
    // About 11 KB of attribute value (37 bytes per repetition). It mixes references to CR and LF
    // with a literal tab and newline, which attribute normalisation turns into spaces.
    QByteArray attributeSpecials;
    for (int i = 0; i < 300; ++i)
        attributeSpecials += "a&amp;b&lt;c&gt;&#13;&#10;\xc3\xa0\n&quot;'\t";
    // UTF-16 in host byte order, with the trailing NUL unit dropped. The FF FE prefix added below
    // marks it little-endian, so the case assumes a little-endian host.
    static const char16_t utf16Text[] = u"<r a=\"\u00e8\">\u20ac x</r>";
    const QByteArray utf16(reinterpret_cast<const char*>(utf16Text), sizeof utf16Text - sizeof(char16_t));
    QByteArray deepNamespaces;
    // 200 nested e elements. Every 9th one declares the default namespace, alternating by parity:
    // i = 0 gives urn:d0 and i = 9 gives urn:d1. Every 13th redeclares p. Every 17th that is not
    // also a 9th undoes the default with xmlns="". Each carries p:a, bound by the root or a nearer
    // redeclaration.
    for (int i = 0; i < 200; ++i)
        deepNamespaces += QByteArray("<e") + (i % 9 == 0 ? " xmlns=\"urn:d" + QByteArray::number(i % 2) + "\"" : "") +
                          (i % 13 == 0 ? " xmlns:p=\"urn:p\"" : "") + (i % 17 == 0 && i % 9 != 0 ? " xmlns=\"\"" : "") +
                          " p:a=\"" + QByteArray::number(i) + "\">";
    for (int i = 0; i < 200; ++i)
        deepNamespaces += "</e>";
    return {
        {"plain", "<doc><Importo>100.00</Importo></doc>"},
        {"namespaces re-declared at many levels",
         "<r xmlns=\"urn:a\" xmlns:p=\"urn:p\"><a xmlns=\"urn:b\"><p:b xmlns:p=\"urn:p\"><c xmlns=\"urn:a\" "
         "xmlns:p=\"urn:q\"><d xmlns=\"\"><e xmlns=\"urn:c\"/><f xmlns=\"\"/></d><p:g xmlns:p=\"urn:p\"/></c></p:b>"
         "</a><h xmlns=\"urn:a\" xmlns:z=\"urn:z\" xmlns:b=\"urn:b\" xmlns:a=\"urn:a\"/></r>"},
        {"default namespace undone at the root's child", "<r><a xmlns=\"\"><b xmlns=\"urn:b\"/></a></r>"},
        {"empty default namespace on the root", "<r xmlns=\"\"><a xmlns=\"urn:a\"><b xmlns=\"\"/></a></r>"},
        {"prefixed root", "<p:r xmlns:p=\"urn:p\" xmlns=\"urn:d\"><x/><p:y/></p:r>"},
        {"ds prefix taken by the document", "<r xmlns:ds=\"urn:other\"><ds:x ds:a=\"1\"/></r>"},
        {"attributes in odd order",
         "<r z=\"1\" xmlns:b=\"urn:b\" xmlns:a=\"urn:a\" b:y=\"2\" a:z=\"3\" a=\"4\" b:a=\"5\" xmlns=\"urn:d\" "
         "c=\"6\" xml:lang=\"it\" a:a=\"7\"/>"},
        {"CDATA", "<r><![CDATA[a < b && c > d ]]]><![CDATA[x]]>tail<![CDATA[]]><i><![CDATA[]]></i>"
                  "<j><![CDATA[a]]]]><![CDATA[>b]]></j></r>"},
        // Sections that merge into "]]>" one character at a time, or are kept apart by a comment.
        {"CDATA sections merging into ]]>",
         "<r><![CDATA[]]]><![CDATA[]]]><![CDATA[>]]><k><![CDATA[]]]><![CDATA[]>x]]]]]></k>"
         "<l><![CDATA[a]]]]><!--c--><![CDATA[>b]]><![CDATA[]]]]]><![CDATA[>]]></l></r>"},
        {"character references",
         "<r a=\"&#9;&#10;&#13;&#38;&#60;&#62;&#34;&#39;&amp;#38;\">&#13;&#10;&#38;&#60;&#x1F600;&#233;&#x20AC;"
         "&amp;#38;</r>"},
        {"comments and PIs inside and outside the root",
         "<?pi first?>\n<!--c1-->\n<?empty?>\n<r><!--in--><?pi in?><?empty?><?sp ?><?q a>b?c?></r>\n<!--after-->\n"
         "<?pi after  data ?>\n<!-- - last - -->"},
        {"whitespace outside the root", "\n\n  <r> a </r>  \n\t\n"},
        {"xml: attributes", "<r xml:lang=\"it\" xml:space=\"preserve\" xml:base=\"http://x/\"><a xml:lang=\"en\"><b "
                            "xml:space=\"default\"/>"
                            "</a></r>"},
        {"BOM", "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xc3\xa8</r>"},
        {"CRLF line ends", "<?xml version=\"1.0\"?>\r\n<r>\r\n<a b=\"x\r\ny\">l1\r\nl2\rl3</a>\r\n</r>\r\n"},
        {"empty elements", "<r><a/><b></b><c> </c><p:d xmlns:p=\"urn:p\"/><e><f/></e></r>"},
        {"empty root", "<r/>"},
        {"empty root with end tag", "<?xml version=\"1.0\" standalone=\"yes\"?><r></r>"},
        {"attribute values with tabs, newlines, quotes, < and >",
         "<r a=\"t\tn\nq&quot;s'l&lt;g&gt;amp&amp;\" b='x\"y' c=\"x>y\"/>"},
        {"non-ASCII text",
         "<r attr=\"\xe2\x82\xac\">Forl\xc3\xac \xe2\x82\xac \xf0\x9f\x98\x80 \xe6\x97\xa5\xe6\x9c\xac</r>"},
        {"Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r a=\"\xe0\">Citt\xe0 Forl\xec</r>\n"},
        {"UTF-16 with BOM", QByteArray("\xff\xfe", 2) + utf16},
        {"XML 1.1 declaration", "<?xml version=\"1.1\" standalone=\"no\"?><r>x</r>"},
        {"namespace name with an ampersand", "<r xmlns:p=\"http://x/?a=1&amp;b=2\"><p:a/></r>"},
        {"undeclared prefixes", "<r><q:a q:b=\"1\" c=\"2\"/></r>"},
        // Two prefixes for one namespace name make the same attribute twice; libxml2 only warns.
        {"one attribute under two prefixes",
         "<r xmlns:a=\"urn:x\" xmlns:b=\"urn:x\" b:k=\"2\" a:k=\"1\" a:j=\"0\" b:k2=\"3\"/>"},
        {"text escapes", "<r>a]]&gt;b &lt;c&gt; d&amp;e</r>"},
        {"long text with escapes across parser chunks", "<r a=\"" + attributeSpecials + "\">" + manySpecials + "</r>"},
        {"200 levels re-declaring namespaces", "<r xmlns:p=\"urn:p\">" + deepNamespaces + "</r>"},
    };
}

// A random well-formed document mixing everything above: nested elements that bind and rebind the
// default and prefixed namespaces, attributes with and without prefixes, text with references,
// CDATA, comments and processing instructions inside and outside the root.
class RandomDocument {
public:
    // The seed fixes the whole document, so a failing row is reproduced by its seed.
    explicit RandomDocument(unsigned seed) : m_random(seed) {}

    // Optional XML declaration, then misc before and after a single root. The root's scope starts
    // with the empty prefix bound to no namespace.
    QByteArray Make()
    {
        QByteArray out = Pick({"", "<?xml version=\"1.0\"?>\n", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"});
        Misc(out);
        Element(out, 0, {{"", ""}});
        Misc(out);
        return out;
    }

private:
    using Scope = QList<QPair<QByteArray, QByteArray>>; // prefix, namespace name

    // Value in [0, n); n must be positive.
    int Below(int n) { return static_cast<int>(m_random() % static_cast<unsigned>(n)); }
    QByteArray Pick(std::initializer_list<const char*> options)
    {
        return QByteArray(*(options.begin() + Below(static_cast<int>(options.size()))));
    }
    // Searches from the newest binding backwards, so an inner redeclaration hides an outer one. It
    // returns empty both for an unbound prefix and for a default undone with xmlns="".
    static QByteArray Bound(const Scope& scope, const QByteArray& prefix)
    {
        for (qsizetype i = scope.size(); i-- > 0;)
            if (scope[i].first == prefix)
                return scope[i].second;
        return {};
    }

    // Zero to two comments, PIs or whitespace runs, all of which are allowed outside the root.
    void Misc(QByteArray& out)
    {
        for (int n = Below(3); n > 0; --n)
            out += Pick({"<!-- c -->", "<?pi x?>", "<?pi?>", "\n", " \t", "<?z  a ?>"});
    }

    // One to four pieces. Every & and < is written as a reference, and "]]&gt;" keeps a literal
    // CDATA end out of the text.
    QByteArray Text()
    {
        QByteArray text;
        for (int n = 1 + Below(4); n > 0; --n)
            text += Pick({"plain", " ", "\n", "&amp;", "&lt;", "&gt;", "&#13;", "&#x9;", "\xc3\xa9", "\xe2\x82\xac",
                          "\r\n", "]]&gt;", "'\"", "&#38;", "\t"});
        return text;
    }

    // Zero to four pieces for a double-quoted value. A double quote appears only as &quot; and <
    // only as &lt;, while a literal tab, newline or CR LF tests attribute normalisation.
    QByteArray Value()
    {
        QByteArray value;
        for (int n = Below(4); n > 0; --n)
            value += Pick({"v", " ", "\t", "\n", "&amp;", "&lt;", ">", "&#13;", "&#10;", "&#9;", "&quot;", "'",
                           "\xc3\xa0", "&#38;", "\r\n"});
        return value;
    }

    // scope is taken by value, so bindings added here reach only this element's descendants.
    void Element(QByteArray& out, int depth, Scope scope)
    {
        QByteArray declarations;
        if (Below(4) == 0) {
            const QByteArray uri = Pick({"urn:a", "urn:b", "", "http://x/?a=1&amp;b=2"});
            // The root never gets xmlns=""; deeper elements may, which undoes an inherited default
            // and records an empty binding.
            if (!(uri.isEmpty() && depth == 0)) {
                declarations += " xmlns=\"" + uri + "\"";
                scope.append({"", uri});
            }
        }
        for (const char* prefix : {"p", "q"}) {
            if (Below(5) == 0) {
                const QByteArray uri = Pick({"urn:a", "urn:b", "urn:c"});
                declarations += QByteArray(" xmlns:") + prefix + "=\"" + uri + "\"";
                scope.append({prefix, uri});
            }
        }
        QByteArray name = Pick({"a", "b", "Fattura", "x"});
        QList<QByteArray> prefixes;
        for (const char* prefix : {"p", "q"})
            if (!Bound(scope, prefix).isEmpty())
                prefixes.append(prefix);
        if (!prefixes.isEmpty() && Below(2) == 0)
            name = prefixes[Below(static_cast<int>(prefixes.size()))] + ":" + name;

        QByteArray attributes;
        // Attributes are keyed by expanded name, namespace|local. a:k and b:k bound to the same
        // namespace therefore collide and the second is skipped. Unprefixed and xml: attributes
        // are keyed by their written name.
        QSet<QByteArray> expanded;
        for (int n = Below(4); n > 0; --n) {
            QByteArray attr = Pick({"k", "a", "z", "Id", "b"});
            QByteArray key = attr;
            if (!prefixes.isEmpty() && Below(2) == 0) {
                const QByteArray prefix = prefixes[Below(static_cast<int>(prefixes.size()))];
                key = Bound(scope, prefix) + "|" + attr;
                attr = prefix + ":" + attr;
            } else if (Below(6) == 0) {
                attr = "xml:" + Pick({"lang", "space", "base"});
                key = attr;
            }
            if (expanded.contains(key))
                continue;
            expanded.insert(key);
            // xml:space only takes default or preserve.
            const QByteArray value = attr == "xml:space" ? Pick({"default", "preserve"}) : Value();
            attributes += Pick({" ", "\n", "  "}) + attr + "=\"" + value + "\"";
        }
        // Declarations and attributes interleave in the source; the order of each kind is kept.
        out += "<" + name + (Below(2) == 0 ? declarations + attributes : attributes + declarations);
        // No children past depth 6, so nesting stops at 7 levels. A childless element is written
        // as an empty tag or a start/end pair, half the time each.
        const int children = depth >= 6 ? 0 : Below(5);
        if (children == 0 && Below(2) == 0) {
            out += "/>";
            return;
        }
        out += ">";
        for (int i = 0; i < children; ++i) {
            // Each child is CDATA (1 in 6), a comment or PI (1 in 6), text (1 in 3) or a nested
            // element (1 in 3).
            switch (Below(6)) {
            case 0:
                out += "<![CDATA[" + Pick({"", "a<b", "]]", "x&y", "]"}) + "]]>";
                break;
            case 1:
                out += Pick({"<!--in-->", "<?in data?>", "<?in?>"});
                break;
            case 2:
            case 3:
                out += Text();
                break;
            default:
                Element(out, depth + 1, scope);
            }
        }
        out += "</" + name + ">";
    }

    std::mt19937 m_random;
};

// A root holding invoice lines and an attachment in blocks of base64 text, about `size` bytes.
bool WriteLargeDocument(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Fixed seed, so every run writes the same content.
    std::mt19937_64 random(42);
    QByteArray block;
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Fattura xmlns=\"urn:example:fattura\" "
               "xml:lang=\"it\"><Righe>\n");
    qint64 written = 0;
    for (int line = 0; written < size / 2; ++line) {
        char text[160];
        const int n = std::snprintf(text, sizeof text,
                                    "<Linea n=\"%d\"><Descrizione>Articolo %d &amp; servizio</Descrizione>"
                                    "<Importo>%llu.%02u</Importo></Linea>\n",
                                    line, line, static_cast<unsigned long long>(random() % 100000),
                                    static_cast<unsigned>(random() % 100));
        written += file.write(text, n);
    }
    file.write("</Righe><Allegato>");
    while (written < size) {
        block.resize(48 * 1024);
        for (char& c : block)
            c = static_cast<char>(random());
        written += file.write("<Blocco>" + block.toBase64() + "</Blocco>\n");
    }
    file.write("</Allegato></Fattura>\n");
    // The individual writes are not checked; the device's error state is inspected once at the
    // end.
    return file.error() == QFileDevice::NoError;
}

// ru_maxrss is the process's peak resident size, in kilobytes on Linux. It never decreases, so
// differences taken around a call show how far that call raised the peak.
long PeakResidentKb()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// Qt Test suite. Every test signs in its own temporary directory, using keys and certificates from
// the PKI built once in initTestCase.
class TestXAdES : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_pki;
    QTemporaryDir m_work;

    QString pki(const QString& name) const { return m_pki.filePath(name); }

    // Checks the signature value and every reference, trusting the CA certificate from the test
    // PKI.
    test::ToolResult xmlsecVerify(const QString& file)
    {
        return test::RunTool("xmlsec1", {"--verify", "--trusted-pem", pki("ca.pem"), file});
    }

    // xadesjs canonicalises on its own, so it also catches what libxml2 (shared by the signer and
    // xmlsec1) might get wrong.
    static test::ToolResult xadesjsVerify(const QString& file, const QString& certPem)
    {
        // The verifier script path is taken from TELVAR_TEST_SOURCE_DIR, and certPem is the
        // signer's certificate in PEM form.
        return test::RunTool(
            "node", {qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/tests/js/verify_xades.mjs", file, certPem});
    }

private slots:
    // Builds the PKI for the rsa, rsa-other, ec and p384 key sets. It fails the whole suite at
    // once if xmlsec1 or the xadesjs module is missing.
    void initTestCase()
    {
        QVERIFY(m_pki.isValid());
        QVERIFY(m_work.isValid());
        const QString error = test::MakeTestPki(m_pki.path(), {"rsa", "rsa-other", "ec", "p384"});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(test::RunTool("xmlsec1", {"--version"}).exitCode == 0, "xmlsec1 is needed (Debian xmlsec1)");
        QVERIFY2(QFileInfo::exists(qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/tests/js/node_modules/xadesjs"),
                 "the xadesjs verifier is missing: run 'npm ci' in tests/js (scripts/test.sh does)");
    }

    // Each row signs a document, verifies it, then replaces tamperFrom with tamperTo in the signed
    // file and expects rejection. tamperFrom must occur exactly once in the signed output.
    void signsAndVerifies_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<SignatureEncoding>("encoding");
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("tamperFrom");
        QTest::addColumn<QByteArray>("tamperTo");
        // xadesjs departs from canonical XML 1.0 on a PI outside the root, on several namespace
        // declarations on one ancestor and on inherited xml:* attributes; only xmlsec1 checks those.
        QTest::addColumn<bool>("xadesjsToo");
        QTest::newRow("rsa plain") << "rsa" << SignatureEncoding::RsaPkcs1 << kPlainDoc << QByteArray(">100.00<")
                                   << QByteArray(">900.00<") << true;
        QTest::newRow("rsa namespaces") << "rsa" << SignatureEncoding::RsaPkcs1 << kNamespacedDoc << QByteArray("urn:x")
                                        << QByteArray("urn:y") << true;
        QTest::newRow("rsa namespaces+comments+pi")
            << "rsa" << SignatureEncoding::RsaPkcs1 << kRichDoc << QByteArray("versione=\"1\"")
            << QByteArray("versione=\"2\"") << false;
        QTest::newRow("rsa latin1") << "rsa" << SignatureEncoding::RsaPkcs1 << kLatin1Doc << QByteArray(">100.00<")
                                    << QByteArray(">100.01<") << true;
        QTest::newRow("ec der device, rich") << "ec" << SignatureEncoding::EcdsaDer << kRichDoc
                                             << QByteArray(">100.00<") << QByteArray(">100.50<") << false;
        QTest::newRow("ec der device") << "ec" << SignatureEncoding::EcdsaDer << kNamespacedDoc
                                       << QByteArray(">100.00<") << QByteArray(">100.50<") << true;
        QTest::newRow("ec raw device") << "ec" << SignatureEncoding::EcdsaRaw << kPlainDoc << QByteArray("<Importo>")
                                       << QByteArray("<Importo>1") << true;
        // The signed properties are covered too: a changed signing time must fail.
        QTest::newRow("rsa signing time")
            << "rsa" << SignatureEncoding::RsaPkcs1 << kPlainDoc << QByteArray("2026-03-04T05:06:07Z")
            << QByteArray("2026-03-04T05:06:08Z") << true;
    }

    void signsAndVerifies()
    {
        QFETCH(QString, key);
        QFETCH(SignatureEncoding, encoding);
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, tamperFrom);
        QFETCH(QByteArray, tamperTo);
        QFETCH(bool, xadesjsToo);

        QTemporaryDir dir;
        const QString input = dir.filePath("fattura.xml");
        const QString output = dir.filePath("fattura_signed.xml");
        QVERIFY(test::WriteAll(input, document));
        test::SoftwareKeyDevice device(pki(key + ".der"), pki(key + ".key"), encoding);
        QVERIFY(device.ok());

        engine::XAdESSigner signer;
        signer.InputFile = input.toStdString();
        signer.OutputFile = output.toStdString();
        // A fixed signing time, so the signing-time row can find and alter its text in the output.
        signer.SigningTime = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{5} +
                             std::chrono::minutes{6} + std::chrono::seconds{7};
        auto status = signer.Sign(device);
        QVERIFY2(status.ok(), status.ok() ? "" : status.error().message.c_str());
        // One Sign call must use the device exactly once.
        QCOMPARE(device.signatures, 1);
        QCOMPARE(test::ReadAll(input), document); // the original is untouched

        const auto verified = xmlsecVerify(output);
        QVERIFY2(verified.exitCode == 0, qPrintable(verified.text()));
        // Both references, the document and SignedProperties, must pass, not just the signature
        // value.
        QVERIFY2(verified.text().contains("SignedInfo References (ok/all): 2/2"), qPrintable(verified.text()));
        if (xadesjsToo) {
            const auto independent = xadesjsVerify(output, pki(key + ".pem"));
            QVERIFY2(independent.exitCode == 0, qPrintable(independent.text()));
        }

        QByteArray signedXml = test::ReadAll(output);
        QVERIFY2(signedXml.count(tamperFrom) == 1, "tamper target not found once");
        const QString tampered = dir.filePath("tampered.xml");
        // The replacement works on a copy, so signedXml keeps the signed bytes.
        QVERIFY(test::WriteAll(tampered, QByteArray(signedXml).replace(tamperFrom, tamperTo)));
        const auto rejected = xmlsecVerify(tampered);
        QVERIFY2(rejected.exitCode != 0, qPrintable(rejected.text()));
        if (xadesjsToo)
            QVERIFY(xadesjsVerify(tampered, pki(key + ".pem")).exitCode != 0);
        // Only the input, the output and the tampered copy may remain, so the signer must leave no
        // temporary file behind.
        QVERIFY(QStringList(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)).size() == 3);
    }

    // The real path: the key stays on a SoftHSM token (RSA, EC, and a key that wants the PIN for
    // every signature), the trust anchor is the token's CA.
    void signsWithToken_data()
    {
        // Each row names a token label, the certificate to hand to xadesjs, and the signature
        // method the output must declare.
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("certPem");
        QTest::addColumn<QString>("signatureMethod");
        const QString rsa = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
        QTest::newRow("rsa") << "FIRMA"
                             << "firma_qes.pem" << rsa;
        QTest::newRow("ec") << "FIRMAEC"
                            << "firmaec_qes.pem"
                            << "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256";
        QTest::newRow("pin per signature") << "FIRMAPPS"
                                           << "firmapps_qes.pem" << rsa;
    }

    // The key stays on the token, trust comes from the token's CA rather than the test PKI, and
    // the declared signature method must follow the token key's type.
    void signsWithToken()
    {
        QFETCH(QString, token);
        QFETCH(QString, certPem);
        QFETCH(QString, signatureMethod);
        QTemporaryDir dir;
        auto tokenDevice = test::OpenTokenDevice(dir.path(), token);
        QVERIFY2(tokenDevice->ok(), qPrintable(tokenDevice->error));
        const QString ca = tokenDevice->tokens.ca();
        const QString cert = tokenDevice->tokens.cert(certPem);

        const QString input = dir.filePath("fattura.xml");
        const QString output = dir.filePath("fattura.signed.xml");
        QVERIFY(test::WriteAll(input, kNamespacedDoc));
        engine::XAdESSigner signer;
        signer.InputFile = input.toStdString();
        signer.OutputFile = output.toStdString();
        auto status = signer.Sign(*tokenDevice->device);
        QVERIFY2(status.ok(), status.ok() ? "" : status.error().message.c_str());

        auto verified = test::RunTool("xmlsec1", {"--verify", "--trusted-pem", ca, output});
        QVERIFY2(verified.exitCode == 0, qPrintable(verified.text()));
        verified = xadesjsVerify(output, cert);
        QVERIFY2(verified.exitCode == 0, qPrintable(verified.text()));
        QCOMPARE(ReadSignedParts(test::ReadAll(output)).signatureMethod, signatureMethod);
        const QString tampered = dir.filePath("tampered.xml");
        // urn:x occurs in kNamespacedDoc, so replacing it changes the signed document and must
        // break both verifiers.
        QVERIFY(test::WriteAll(tampered, test::ReadAll(output).replace("urn:x", "urn:y")));
        QVERIFY(test::RunTool("xmlsec1", {"--verify", "--trusted-pem", ca, tampered}).exitCode != 0);
        QVERIFY(xadesjsVerify(tampered, cert).exitCode != 0);
    }

    // Reads every XAdES field back and checks it. The certificate digest must be SHA-256 of the
    // DER, IssuerSerialV2 must decode to the issuer and serial, DataObjectFormat must point at the
    // document reference, and each # link must match the Id it names.
    void signedPropertiesDescribeSignerAndDocument()
    {
        QTemporaryDir dir;
        const QString input = dir.filePath("a.xml");
        const QString output = dir.filePath("a.signed.xml");
        QVERIFY(test::WriteAll(input, kRichDoc));
        test::SoftwareKeyDevice device(pki("ec.der"), pki("ec.key"), SignatureEncoding::EcdsaDer);
        engine::XAdESSigner signer;
        signer.InputFile = input.toStdString();
        signer.OutputFile = output.toStdString();
        signer.SigningTime = std::chrono::sys_days{std::chrono::year{2031} / 12 / 31} + std::chrono::hours{23};
        QVERIFY(signer.Sign(device).ok());

        const QByteArray certDer = test::ReadAll(pki("ec.der"));
        const SignedParts parts = ReadSignedParts(test::ReadAll(output));
        QCOMPARE(parts.signatures, 1);
        QVERIFY(parts.signatureIsLastChildOfRoot);
        QCOMPARE(parts.signatureMethod, QString("http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"));
        // A whole-hour time is written to the second in UTC with a Z suffix.
        QCOMPARE(parts.signingTime, QString("2031-12-31T23:00:00Z"));
        QCOMPARE(parts.certDigestMethod, QString("http://www.w3.org/2001/04/xmlenc#sha256"));
        QCOMPARE(parts.certDigest,
                 QString::fromLatin1(QCryptographicHash::hash(certDer, QCryptographicHash::Sha256).toBase64()));
        QCOMPARE(parts.x509Certificate, QString::fromLatin1(certDer.toBase64()));
        QVERIFY(IssuerSerialMatches(QByteArray::fromBase64(parts.issuerSerial.toLatin1()), certDer));
        QCOMPARE(parts.documentRefUri, QString(""));
        QVERIFY(!parts.documentRefId.isEmpty());
        QCOMPARE(parts.objectReference, "#" + parts.documentRefId);
        QCOMPARE(parts.mimeType, QString("text/xml"));
        QCOMPARE(parts.propsRefType, QString("http://uri.etsi.org/01903#SignedProperties"));
        QVERIFY(!parts.propsId.isEmpty());
        QCOMPARE(parts.propsRefUri, "#" + parts.propsId);
        QCOMPARE(parts.qualifyingTarget, "#" + parts.signatureId);
    }

    // The streaming pass canonicalises exactly as libxml2's tree canonicaliser does.
    void streamingCanonicalFormMatchesTree_data()
    {
        // The hand-written cases plus 40 seeded random documents; the seed in the row name
        // reproduces a failure.
        QTest::addColumn<QByteArray>("document");
        for (const auto& [name, document] : CanonicalisationCases())
            QTest::newRow(name) << document;
        for (unsigned seed = 1; seed <= 40; ++seed)
            QTest::addRow("random document %u", seed) << RandomDocument(seed).Make();
    }

    // Only the first sink's bytes are compared with the tree's canonical form; the second sink's
    // bytes are collected but not checked in this test.
    void streamingCanonicalFormMatchesTree()
    {
        QFETCH(QByteArray, document);
        QTemporaryDir dir;
        const QString input = dir.filePath("in.xml");
        QVERIFY(test::WriteAll(input, document));

        std::string canonical, serialised;
        auto streamed = engine::xml::StreamDocument(
            input.toStdString(),
            [&](std::span<const std::uint8_t> b) {
                canonical.append(reinterpret_cast<const char*>(b.data()), b.size());
                return engine::Status(engine::Ok{});
            },
            [&](std::span<const std::uint8_t> b) {
                serialised.append(reinterpret_cast<const char*>(b.data()), b.size());
                return engine::Status(engine::Ok{});
            });
        QVERIFY2(streamed.ok(), streamed.ok() ? "" : streamed.error().message.c_str());
        auto expected = test::DomCanonicalForm(document.toStdString());
        QVERIFY2(expected.ok(), expected.ok() ? "" : expected.error().message.c_str());
        QCOMPARE(QByteArray::fromStdString(canonical), QByteArray::fromStdString(*expected));
    }

    // The verifier's forms of a whole document (inclusive or exclusive, with or without an
    // InclusiveNamespaces list, leaving out one ds:Signature) match libxml2's tree canonicaliser;
    // the identifiers outside signatures are reported.
    void verifierCanonicalFormsMatchTree_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("signatures");
        // signatures is the number of ds:Signature elements, which sets how many leftOut values
        // are tried.
        QTest::addColumn<QStringList>("outside"); // identifiers outside signatures, when there are signatures
        for (const auto& [name, document] : CanonicalisationCases())
            QTest::newRow(name) << document << 0 << QStringList();
        for (unsigned seed = 1; seed <= 40; ++seed)
            QTest::addRow("random document %u", seed) << RandomDocument(seed).Make() << 0 << QStringList();
        // A Signature holding a namespaced child with xml:lang, a PI, a comment and an Object with
        // Id "o" + id. Leaving it out must drop all of these, and neither of its Ids appears in
        // outside.
        const auto signature = [](const QByteArray& id) {
            return "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"" + id +
                   "\"><ds:SignedInfo a=\"1\"><p:x xmlns:p=\"urn:p\" xml:lang=\"en\"/></ds:SignedInfo>"
                   "<?pi in?><!--c--><ds:Object Id=\"o" +
                   id + "\">t&amp;</ds:Object></ds:Signature>";
        };
        QTest::newRow("signature last, whitespace around")
            << "<?xml version=\"1.0\"?>\n<r xmlns=\"urn:d\" xml:lang=\"it\" Id=\"root\"><a>1</a>\n" + signature("s") +
                   "\n</r>\n<!--after-->"
            << 1 << QStringList{"root"};
        QTest::newRow("signature not last")
            << "<r xmlns:p=\"urn:p\"><a/>" + signature("s") + "<b p:k=\"v\" id=\"b\">t<![CDATA[<x>]]></b></r>" << 1
            << QStringList{"b"};
        QTest::newRow("two signatures") << "<r xmlns=\"urn:d\">" + signature("s1") + " " + signature("s2") + "</r>" << 2
                                        << QStringList();
        // The outer Signature has no Id, and the inner one is the second in document order.
        // leftOut 1 therefore removes only the inner one.
        QTest::newRow("nested signatures")
            << "<r><ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:Object>" + signature("in") +
                   "</ds:Object></ds:Signature><z xml:id=\"z\"/></r>"
            << 2 << QStringList{"z"};
        // The ds prefix is bound to another namespace here, so that Signature is not a signature
        // and its Id "l" counts as outside. The real one uses the default namespace, and x's
        // upper-case ID is reported too.
        QTest::newRow("signature in the default namespace, look-alike before it")
            << QByteArray("<r xmlns:ds=\"urn:not-dsig\"><ds:Signature Id=\"l\"/>"
                          "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"s\">"
                          "<SignedInfo xmlns=\"\"/></Signature><x ID=\"x\"/></r>")
            << 1 << QStringList{"l", "x"};
    }

    void verifierCanonicalFormsMatchTree()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, signatures);
        QFETCH(QStringList, outside);
        QTemporaryDir dir;
        const QString input = dir.filePath("in.xml");
        QVERIFY(test::WriteAll(input, document));
        struct Form {
            bool exclusive;
            std::vector<std::string> prefixes;
        };
        // Inclusive, exclusive, and exclusive with p and the default namespace kept inclusive
        // ("#default").
        const std::vector<Form> forms{{false, {}}, {true, {}}, {true, {"p", "#default"}}};
        for (const Form& form : forms)
            for (int leftOut = -1; leftOut < signatures; ++leftOut) {
                engine::xml::DocumentForm asked;
                asked.exclusive = form.exclusive;
                asked.inclusivePrefixes = form.prefixes;
                if (leftOut >= 0)
                    asked.leftOutSignature = static_cast<std::size_t>(leftOut);
                std::string canonical;
                QStringList identifiers;
                auto streamed = engine::xml::CanonicaliseDocument(
                    input.toStdString(), asked,
                    [&](std::span<const std::uint8_t> b) {
                        canonical.append(reinterpret_cast<const char*>(b.data()), b.size());
                        return engine::Status(engine::Ok{});
                    },
                    [&](std::string_view id) { identifiers << QString::fromUtf8(id.data(), qsizetype(id.size())); });
                QVERIFY2(streamed.ok(), streamed.ok() ? "" : streamed.error().message.c_str());
                auto expected =
                    test::DomDocumentForm(document.toStdString(), form.exclusive, form.prefixes,
                                          leftOut >= 0 ? std::optional(std::size_t(leftOut)) : std::nullopt);
                QVERIFY2(expected.ok(), expected.ok() ? "" : expected.error().message.c_str());
                // Names the form and leftOut before QCOMPARE fails, since inside the loop the
                // comparison alone shows only the bytes.
                if (canonical != *expected)
                    qWarning("exclusive %d, %zu prefixes, left out %d", form.exclusive, form.prefixes.size(), leftOut);
                QCOMPARE(QByteArray::fromStdString(canonical), QByteArray::fromStdString(*expected));
                // Identifiers are only compared when signatures exist; rows without any expect an
                // empty list.
                if (signatures > 0)
                    QCOMPARE(identifiers, outside);
            }
    }

    // Same input, time and identifiers: the streaming signer writes what the tree-based one wrote,
    // byte for byte, and xmlsec1 accepts it.
    void signedOutputMatchesTreeSigner_data() { streamingCanonicalFormMatchesTree_data(); }

    // The same device, time and IdBase go to both signers, so any byte difference comes from
    // canonicalisation, serialisation or the signature value.
    void signedOutputMatchesTreeSigner()
    {
        QFETCH(QByteArray, document);
        QTemporaryDir dir;
        const QString input = dir.filePath("in.xml");
        QVERIFY(test::WriteAll(input, document));
        test::SoftwareKeyDevice device(pki("rsa.der"), pki("rsa.key"), SignatureEncoding::RsaPkcs1);
        const auto time = std::chrono::sys_days{std::chrono::year{2026} / 12 / 13} + std::chrono::hours{10};

        engine::XAdESSigner signer;
        signer.InputFile = input.toStdString();
        signer.OutputFile = dir.filePath("streamed.xml").toStdString();
        signer.SigningTime = time;
        signer.IdBase = "0123456789abcdef";
        auto status = signer.Sign(device);
        QVERIFY2(status.ok(), status.ok() ? "" : status.error().message.c_str());

        test::DomSignRequest request;
        request.input = input.toStdString();
        request.output = dir.filePath("tree.xml").toStdString();
        request.signingTime = time;
        request.idBase = signer.IdBase;
        status = test::DomSign(device, request);
        QVERIFY2(status.ok(), status.ok() ? "" : status.error().message.c_str());

        QCOMPARE(test::ReadAll(dir.filePath("streamed.xml")), test::ReadAll(dir.filePath("tree.xml")));
        const auto verified = xmlsecVerify(dir.filePath("streamed.xml"));
        QVERIFY2(verified.exitCode == 0, qPrintable(verified.text()));
        QVERIFY2(verified.text().contains("SignedInfo References (ok/all): 2/2"), qPrintable(verified.text()));
    }

    // Hundreds of megabytes sign in the memory of a small document and verify.
    void largeDocumentSignsInBoundedMemory()
    {
        // 300 MiB input. The rise of the peak resident size during Sign must stay under 64 MiB, or
        // 512 MiB under AddressSanitizer.
        QTemporaryDir dir;
        const QString input = dir.filePath("fattura-grande.xml");
        const QString output = dir.filePath("fattura-grande_Signed.xml");
        QVERIFY(WriteLargeDocument(input, 300ll * 1024 * 1024));
        test::SoftwareKeyDevice device(pki("rsa.der"), pki("rsa.key"), SignatureEncoding::RsaPkcs1);
        engine::XAdESSigner signer;
        signer.InputFile = input.toStdString();
        signer.OutputFile = output.toStdString();

        // Because the peak only grows, grown is how far Sign pushed it above the earlier peak, and
        // 0 if Sign stayed below it.
        const long before = PeakResidentKb();
        auto status = signer.Sign(device);
        const long grown = PeakResidentKb() - before;
        QVERIFY2(status.ok(), status.ok() ? "" : status.error().message.c_str());
#ifdef __SANITIZE_ADDRESS__
        // AddressSanitizer keeps freed memory in quarantine; a tree of the document would still
        // take several times this bound.
        constexpr long allowedKb = 512 * 1024;
#else
        constexpr long allowedKb = 64 * 1024;
#endif
        QVERIFY2(grown < allowedKb, qPrintable(QString("peak memory grew by %1 MB").arg(grown / 1024)));
        // The input is removed before verification to free disk space.
        QFile::remove(input);

        const auto verified = xmlsecVerify(output);
        QVERIFY2(verified.exitCode == 0, qPrintable(verified.text()));
        QFile signedFile(output);
        // Reading only the last 256 bytes checks, without loading the whole file, that the
        // Signature closes the root and the file ends with one newline.
        QVERIFY(signedFile.open(QIODevice::ReadOnly) && signedFile.seek(signedFile.size() - 256));
        QVERIFY(signedFile.readAll().endsWith("</xades:QualifyingProperties></ds:Object></ds:Signature></Fattura>\n"));
    }

    void refusesBadInput_data()
    {
        // "missing" creates no input file and "directory" puts a directory at the input path;
        // "content" writes the bytes given.
        QTest::addColumn<QString>("kind"); // "content", "missing", "directory"
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<ErrorCode>("expected");
        QTest::newRow("malformed") << "content" << QByteArray("<doc><a>1</doc>") << ErrorCode::InvalidInput;
        QTest::newRow("not xml") << "content" << QByteArray("just text") << ErrorCode::InvalidInput;
        QTest::newRow("two roots") << "content" << QByteArray("<a/><b/>") << ErrorCode::InvalidInput;
        QTest::newRow("only a comment") << "content" << QByteArray("<!-- no element -->") << ErrorCode::InvalidInput;
        QTest::newRow("truncated after the root's content")
            << "content" << QByteArray("<doc><a>1</a>") << ErrorCode::InvalidInput;
        QTest::newRow("empty") << "content" << QByteArray() << ErrorCode::InvalidInput;
        QTest::newRow("missing") << "missing" << QByteArray() << ErrorCode::Io;
        QTest::newRow("directory") << "directory" << QByteArray() << ErrorCode::Io;
        // Canonical XML has no form for relative namespace names.
        QTest::newRow("relative namespace name")
            << "content" << QByteArray("<doc><a xmlns=\"relative/name\">1</a></doc>") << ErrorCode::InvalidInput;
        // SECRET is replaced at run time with the path of a real local file.
        QTest::newRow("external entity") << "content"
                                         << QByteArray("<!DOCTYPE r [<!ENTITY x SYSTEM \"file://SECRET\">]><r>&x;</r>")
                                         << ErrorCode::InvalidInput;
        QTest::newRow("parameter entity")
            << "content" << QByteArray("<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://SECRET\"> %p;]><r>&x;</r>")
            << ErrorCode::InvalidInput;
        QTest::newRow("external dtd") << "content" << QByteArray("<!DOCTYPE r SYSTEM \"file://SECRET\"><r>x</r>")
                                      << ErrorCode::InvalidInput;
        // This expands to only 3 × 1000 = 3000 characters, yet InvalidInput is still expected.
        QTest::newRow("entity expansion")
            << "content"
            << QByteArray("<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                          "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><r>&c;&c;&c;</r>")
            << ErrorCode::InvalidInput;
        // libxml2 would stop reading at the NUL byte and sign the document without what follows.
        QTest::newRow("NUL byte after the root")
            << "content" << QByteArray("<doc>1</doc>\n\0<more>2</more>", 28) << ErrorCode::InvalidInput;
        QTest::newRow("NUL byte inside the root")
            << "content" << QByteArray("<doc>1\0</doc>", 13) << ErrorCode::InvalidInput;
        // nbsp is not one of XML's predefined entities, so without a DTD the reference is
        // undeclared.
        QTest::newRow("undeclared entity") << "content" << QByteArray("<r>&nbsp;</r>") << ErrorCode::InvalidInput;
    }

    // Every refusal must give the expected code, a non-empty message without the secret, no device
    // call, an untouched previous output, and no extra files.
    void refusesBadInput()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(ErrorCode, expected);

        QTemporaryDir dir;
        // A local file an external entity points at: its content must never show up anywhere.
        const QString secret = dir.filePath("secret.txt");
        const QByteArray marker = "SECRET-MARKER-7f3a";
        QVERIFY(test::WriteAll(secret, marker));
        const QString input = dir.filePath("in.xml");
        const QString output = dir.filePath("out.xml");
        if (kind == "content")
            QVERIFY(test::WriteAll(input, QByteArray(content).replace("SECRET", secret.toUtf8())));
        else if (kind == "directory")
            QVERIFY(QDir().mkdir(input));
        // A previous output, used to prove that a refused input leaves it as it was.
        QVERIFY(test::WriteAll(output, "previous output"));

        test::SoftwareKeyDevice device(pki("rsa.der"), pki("rsa.key"), SignatureEncoding::RsaPkcs1);
        engine::XAdESSigner signer;
        signer.InputFile = input.toStdString();
        signer.OutputFile = output.toStdString();
        auto status = signer.Sign(device);
        QVERIFY(!status.ok());
        QCOMPARE(status.error().code, expected);
        QVERIFY(!status.error().message.empty());
        QVERIFY(!QByteArray::fromStdString(status.error().message).contains(marker));
        QCOMPARE(device.signatures, 0);
        QCOMPARE(test::ReadAll(output), QByteArray("previous output"));
        QCOMPARE(test::StrayFiles(dir.path(), {"secret.txt", "in.xml", "out.xml"}), QStringList());
    }

    void deviceProblemsLeaveNoOutput_data()
    {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("key");
        QTest::addColumn<SignatureEncoding>("encoding");
        QTest::addColumn<bool>("deviceFails");
        QTest::addColumn<ErrorCode>("expected");
        QTest::newRow("device error") << "rsa"
                                      << "rsa" << SignatureEncoding::RsaPkcs1 << true << ErrorCode::PinIncorrect;
        // A certificate paired with another key.
        QTest::newRow("signs with another key")
            << "rsa"
            << "rsa-other" << SignatureEncoding::RsaPkcs1 << false << ErrorCode::Device;
        // An EC key whose device claims RSA encoding.
        QTest::newRow("declares the wrong encoding")
            << "ec"
            << "ec" << SignatureEncoding::RsaPkcs1 << false << ErrorCode::Device;
        QTest::newRow("unsupported curve") << "p384"
                                           << "p384" << SignatureEncoding::EcdsaDer << false << ErrorCode::NotSupported;
    }

    void deviceProblemsLeaveNoOutput()
    {
        QFETCH(QString, cert);
        QFETCH(QString, key);
        QFETCH(SignatureEncoding, encoding);
        QFETCH(bool, deviceFails);
        QFETCH(ErrorCode, expected);

        QTemporaryDir dir;
        const QString input = dir.filePath("in.xml");
        QVERIFY(test::WriteAll(input, kPlainDoc));
        test::SoftwareKeyDevice device(pki(cert + ".der"), pki(key + ".key"), encoding);
        // failWith makes the device return this error instead of signing.
        if (deviceFails)
            device.failWith = engine::Error{ErrorCode::PinIncorrect, "CKR_PIN_INCORRECT", 0xa0};
        engine::XAdESSigner signer;
        signer.InputFile = input.toStdString();
        signer.OutputFile = dir.filePath("out.xml").toStdString();
        auto status = signer.Sign(device);
        QVERIFY(!status.ok());
        QCOMPARE(status.error().code, expected);
        // Only in.xml may remain, so no output or temporary file appears after a device failure.
        QCOMPARE(test::StrayFiles(dir.path(), {"in.xml"}), QStringList());
    }

    void refusesToOverwriteTheInput()
    {
        QTemporaryDir dir;
        const QString input = dir.filePath("in.xml");
        QVERIFY(test::WriteAll(input, kPlainDoc));
        test::SoftwareKeyDevice device(pki("rsa.der"), pki("rsa.key"), SignatureEncoding::RsaPkcs1);
        engine::XAdESSigner signer;
        signer.InputFile = input.toStdString();
        // The output path reaches the input through "/./", so it differs from the input as a
        // string. Sign must still fail and leave the input unchanged.
        signer.OutputFile = (dir.path() + "/./in.xml").toStdString();
        QVERIFY(!signer.Sign(device).ok());
        QCOMPARE(test::ReadAll(input), kPlainDoc);
    }
};

// Runs the suite without a GUI application object.
QTEST_GUILESS_MAIN(TestXAdES)
#include "tst_xades.moc"
