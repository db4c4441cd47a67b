// XAdES of one large invoice-like document, whole process, against the floor of signing a file at
// all: `openssl dgst -sha256 -sign` of the same file. The two commands run side by side, round by
// round in alternating order, so the machine's noise falls on both; each round prints the ratio of
// the wall times and both peak resident sizes.
//
//   bench_xades [--size-mb N] [--rounds R] [--dir FOLDER]
//
// Makes a test token (tests/fixtures/hsm/provision.sh) for telvarsign-cli and an RSA-2048 key file
// for openssl in a temporary folder under FOLDER (default: TMPDIR or /tmp), writes the document
// (N MB, default 1024), and removes everything at the end.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MB = 1024 * 1024;

// Half invoice lines, half an attachment in base64 blocks: text-heavy like an electronic invoice
// that carries its PDF.
bool WriteInvoice(const fs::path& path, std::uint64_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(size);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<p:FatturaElettronica xmlns:p=\"urn:example:fattura\" "
           "versione=\"FPR12\"><FatturaElettronicaBody><DatiBeniServizi>\n";
    std::uint64_t written = 0;
    char line[200];
    for (unsigned n = 1; written < size / 2; ++n) {
        const int length = std::snprintf(line, sizeof line,
                                         "<DettaglioLinee><NumeroLinea>%u</NumeroLinea><Descrizione>Articolo %u &amp; "
                                         "servizio</Descrizione><PrezzoTotale>%llu.%02u</PrezzoTotale>"
                                         "</DettaglioLinee>\n",
                                         n, n, static_cast<unsigned long long>(random() % 100000),
                                         static_cast<unsigned>(random() % 100));
        out.write(line, length);
        written += static_cast<std::uint64_t>(length);
    }
    out << "</DatiBeniServizi><Allegati><Attachment>";
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string block(76, 'A');
    while (written < size) {
        for (char& c : block)
            c = alphabet[random() & 63];
        out << block << '\n';
        written += 77;
    }
    out << "</Attachment></Allegati></FatturaElettronicaBody></p:FatturaElettronica>\n";
    return static_cast<bool>(out);
}

struct Run {
    bool ok = false;
    double seconds = 0;
    long peakKb = 0;
};

// Runs a command with `input` on its standard input; wall time and peak resident size.
Run Measure(const std::vector<std::string>& command, const std::string& input)
{
    int stdinPipe[2];
    if (::pipe(stdinPipe) != 0)
        return {};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(stdinPipe[0], 0);
        ::close(stdinPipe[0]);
        ::close(stdinPipe[1]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        std::vector<char*> argv;
        for (const auto& arg : command)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(stdinPipe[0]);
    [[maybe_unused]] auto written = ::write(stdinPipe[1], input.data(), input.size());
    ::close(stdinPipe[1]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKb = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    fs::path base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::uint64_t size = 1024 * MB;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--dir")
            base = value;
        else if (option == "--size-mb")
            size = std::stoull(value) * MB;
        else if (option == "--rounds")
            rounds = std::max(1, std::stoi(value));
    }
    std::string pattern = (base / "bench-xades.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s\n", what);
        fs::remove_all(work);
        return 1;
    };
    const std::string provision = std::string(TELVAR_PROVISION_SCRIPT) + " " + (work / "hsm").string() + " >/dev/null";
    if (std::system(provision.c_str()) != 0)
        return fail("token provisioning failed");
    ::setenv("SOFTHSM2_CONF", (work / "hsm" / "softhsm2-FIRMA.conf").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    const std::string key = (work / "key.pem").string();
    if (std::system(
            ("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + key + " 2>/dev/null").c_str()) != 0)
        return fail("cannot make the RSA key");
    const fs::path input = work / "fattura.xml";
    if (!WriteInvoice(input, size))
        return fail("cannot write the document");
    const fs::path output = work / "fattura_Signed.xml";

    const std::vector<std::string> cli = {TELVAR_CLI,    "sign",     "--format",
                                          "xades",       "--module", TELVAR_SOFTHSM_MODULE,
                                          "--pin-stdin", "--",       input.string()};
    const std::vector<std::string> floor = {
        "openssl", "dgst", "-sha256", "-sign", key, "-out", (work / "floor.sig").string(), input.string()};

    std::printf("XAdES enveloped, %.0f MB invoice-like document, telvarsign-cli with a SoftHSM token\n",
                double(fs::file_size(input)) / MB);
    std::printf("%-6s %12s %12s %8s %14s %14s\n", "round", "cli s", "openssl s", "ratio", "cli peak MB",
                "openssl peak MB");
    std::vector<double> ratios;
    for (int round = 1; round <= rounds; ++round) {
        Run signed_, yardstick;
        if (round % 2 == 1) {
            yardstick = Measure(floor, "");
            signed_ = Measure(cli, "12345678\n");
        } else {
            signed_ = Measure(cli, "12345678\n");
            yardstick = Measure(floor, "");
        }
        fs::remove(output);
        if (!signed_.ok || !yardstick.ok)
            return fail(!signed_.ok ? "telvarsign-cli failed" : "openssl dgst failed");
        ratios.push_back(signed_.seconds / yardstick.seconds);
        std::printf("%-6d %12.2f %12.2f %8.2f %14.1f %14.1f\n", round, signed_.seconds, yardstick.seconds,
                    ratios.back(), double(signed_.peakKb) / 1024, double(yardstick.peakKb) / 1024);
        std::fflush(stdout);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("ratio: median %.2f, range %.2f-%.2f over %d rounds\n", ratios[ratios.size() / 2], ratios.front(),
                ratios.back(), rounds);
    fs::remove_all(work);
    return 0;
}
