// Time and peak memory of the engine's CAdES, ASiC, XAdES and JAdES signers with a SoftHSM token.
//
//   engine_bench [--dir FOLDER] [--largest 1m|100m|1g]
//
// Makes a test token (tests/fixtures/hsm/provision.sh) and input files filled with pseudo-random
// bytes (really written, no sparse files) in a temporary folder under FOLDER (default: TMPDIR or
// /tmp), runs every case in a child process so each gets its own peak resident size, prints a
// table and removes what it made. The 1 GB case needs about 3 GB of free space.

#include "BenchInput.h"
#include "signing/engine/cms/ASiCSigner.h"
#include "signing/engine/cms/CAdESSigner.h"
#include "signing/engine/crypto/X509Certificate.h"
#include "signing/engine/jose/JAdESSigner.h"
#include "signing/engine/pkcs11/CertificateStorage.h"
#include "signing/engine/xml/XAdESSigner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace telvar::engine;

namespace {

using telvar::bench::MB;
using telvar::bench::WriteInput;

// An XML document of about `size` bytes: a root holding lines of hexadecimal text.
bool WriteXmlInput(const fs::path& path, std::uint64_t size)
{
    // The generator is seeded with the requested size, so a given size always produces the same
    // document; the header and closing tag are not counted against `size`.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(size);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<documento>\n";
    char line[80];
    // The counter advances by 77 per line and stops once it comes within 80 bytes of `size`, so
    // for sizes of 80 bytes or less the root holds no lines at all.
    for (std::uint64_t written = 0; written + 80 < size; written += 77) {
        // `%016llx` pads each 64-bit draw to sixteen digits and `& 0xffff` caps the last field at
        // four, so every line has the same length and fits in `line`.
        std::snprintf(line, sizeof line, "<r>%016llx%016llx%016llx%016llx%04x</r>\n",
                      static_cast<unsigned long long>(random()), static_cast<unsigned long long>(random()),
                      static_cast<unsigned long long>(random()), static_cast<unsigned long long>(random()),
                      static_cast<unsigned>(random() & 0xffff));
        out << line;
    }
    out << "</documento>\n";
    // The stream's state covers both the open and every write, so a full disk or an unwritable
    // folder comes back as false.
    return static_cast<bool>(out);
}

// Opens the token and logs in; returns the device of the qualified certificate.
std::unique_ptr<SignatureDevice> OpenDevice(CertificateStorage& storage)
{
    // The module path is fixed when the program is built, and the token is always looked for in
    // slot 0.
    if (!storage.Open(std::string("pkcs11:///") + TELVAR_SOFTHSM_MODULE + "?slot=0"))
        return nullptr;
    // The PIN is the test token's, the same one bench_xades writes on the CLI's standard input.
    if (!storage.Login(1, "12345678", true))
        return nullptr;
    // An empty result means the token holds no usable certificate, and the case then fails with
    // "cannot open the token".
    const auto index = storage.FirstSigningCertificate();
    if (!index)
        return nullptr;
    auto device = storage.CreateSignatureDevice(*index);
    // A failed device creation also becomes nullptr; the caller owns the device it gets back.
    return device ? std::move(device.value()) : nullptr;
}

struct Outcome {
    bool ok = false;
    double seconds = 0; // the signing itself, without the token login
    long peakKb = 0;    // peak resident size of the process that signed
    // The child's message, empty when the case succeeded.
    std::string error;
};

// Runs `work` in a child process (fresh PKCS#11 state and memory high-water mark).
Outcome RunCase(const std::function<Status(SignatureDevice&)>& work)
{
    // The child reports through this pipe: first the `double` seconds, then the whole 512-byte
    // message buffer, and the parent reads them in the same order and sizes.
    int pipefd[2];
    if (::pipe(pipefd) != 0)
        return {false, 0, 0, "pipe"};
    // Forking keeps each case's PKCS#11 session and memory high-water mark separate from every
    // other case and from the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipefd[0]);
        // Zero-filled so the message is a terminated string even when nothing is written into it.
        char message[512] = {};
        CertificateStorage storage;
        auto device = OpenDevice(storage);
        // -1 is the failure marker the parent checks for; a real timing is never negative.
        double seconds = -1;
        if (!device) {
            std::snprintf(message, sizeof message, "cannot open the token");
        } else {
            // The clock starts after OpenDevice, so opening the token and logging in are left out
            // of the time.
            const auto start = std::chrono::steady_clock::now();
            const Status status = work(*device);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!status) {
                std::snprintf(message, sizeof message, "%s", status.error().message.c_str());
                // The time is thrown away on failure so the parent sees a failure even though
                // signing ran for a while.
                seconds = -1;
            }
        }
        [[maybe_unused]] auto a = ::write(pipefd[1], &seconds, sizeof seconds);
        [[maybe_unused]] auto b = ::write(pipefd[1], message, sizeof message);
        ::close(pipefd[1]);
        // `_exit` runs no destructors, so the session is closed explicitly before leaving.
        storage.Close();
        ::_exit(seconds < 0 ? 1 : 0);
    }
    ::close(pipefd[1]);
    Outcome outcome;
    // If the child dies before writing, the short read below leaves -1 in place and the case
    // counts as failed.
    double seconds = -1;
    char message[512] = {};
    if (::read(pipefd[0], &seconds, sizeof seconds) != sizeof seconds)
        seconds = -1;
    if (::read(pipefd[0], message, sizeof message) <= 0)
        message[0] = '\0';
    ::close(pipefd[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    // Success requires both a clean exit status and a non-negative time, so a child that crashes
    // after reporting a time still fails.
    outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && seconds >= 0;
    outcome.seconds = seconds;
    // `ru_maxrss` is in kilobytes on Linux and belongs to the waited child only.
    outcome.peakKb = usage.ru_maxrss;
    outcome.error = message;
    return outcome;
}

// Prints one table row: input size, seconds, throughput and peak RSS; a failed case prints its
// error instead of the numbers. For example, 100 MB in 2.5 s shows 40.0 MB/s.
void PrintRow(const char* name, std::uint64_t bytes, const Outcome& o)
{
    if (!o.ok) {
        std::printf("%-34s %10.1f  FAILED: %s\n", name, double(bytes) / MB, o.error.c_str());
        return;
    }
    std::printf("%-34s %10.1f %10.3f %10.1f %12.1f\n", name, double(bytes) / MB, o.seconds,
                o.seconds > 0 ? double(bytes) / MB / o.seconds : 0.0, double(o.peakKb) / 1024.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    fs::path base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::uint64_t largest = 1024 * MB;
    // Options are read in pairs; an unknown option is skipped together with its value, and a
    // trailing option with no value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--dir")
            base = value;
        if (option == "--largest")
            largest = value == "1m" ? MB : value == "100m" ? 100 * MB : 1024 * MB;
    }
    // `mkdtemp` replaces the X's in place, so it needs the string's writable buffer.
    std::string pattern = (base / "engine-bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    const std::string provision = std::string(TELVAR_PROVISION_SCRIPT) + " " + (work / "hsm").string() + " >/dev/null";
    // A provisioning failure still removes the temporary folder before exiting.
    if (std::system(provision.c_str()) != 0) {
        std::fprintf(stderr, "token provisioning failed\n");
        fs::remove_all(work);
        return 1;
    }
    ::setenv("SOFTHSM2_CONF", (work / "hsm" / "softhsm2-FIRMA.conf").c_str(), 1);

    std::printf("%-34s %10s %10s %10s %12s\n", "case", "input MB", "seconds", "MB/s", "peak RSS MB");
    // Sizes ascend, so `break` ends at the first size above `--largest`; with `100m` only the 1 MB
    // and 100 MB rounds run.
    for (const std::uint64_t size : {MB, 100 * MB, 1024 * MB}) {
        if (size > largest)
            break;
        const fs::path input = work / ("input-" + std::to_string(size / MB) + "MB.bin");
        if (!WriteInput(input, size)) {
            std::fprintf(stderr, "cannot write %s\n", input.c_str());
            // A write failure skips the larger sizes, but the batch cases below still run.
            break;
        }
        const Outcome cades = RunCase([&](SignatureDevice& device) {
            CAdESSigner signer;
            signer.InputFile = input;
            signer.OutputFile = input.string() + ".p7m";
            return signer.Sign(device);
        });
        PrintRow(("CAdES attached " + std::to_string(size / MB) + " MB").c_str(), size, cades);
        // Each output is removed right after its row, so at most one signed file sits beside the
        // input.
        fs::remove(input.string() + ".p7m");
        const Outcome asic = RunCase([&](SignatureDevice& device) {
            ASiCSigner signer;
            signer.SourceFiles = {input};
            signer.OutputFile = input.string() + ".asics";
            return signer.Sign(device);
        });
        PrintRow(("ASiC-S " + std::to_string(size / MB) + " MB").c_str(), size, asic);
        fs::remove(input.string() + ".asics");
        const Outcome jades = RunCase([&](SignatureDevice& device) {
            JAdESSigner signer;
            signer.DataFile = input;
            signer.OutputFile = input.string() + ".jws";
            return signer.Sign(device);
        });
        PrintRow(("JAdES compact " + std::to_string(size / MB) + " MB").c_str(), size, jades);
        fs::remove(input.string() + ".jws");
        // The binary input is deleted before the XML one is written, so the two never use disk
        // space together.
        fs::remove(input);

        // XAdES holds the document in memory (the enveloped signature needs it); beyond its input
        // limit the row reports the refusal.
        const fs::path xml = work / ("input-" + std::to_string(size / MB) + "MB.xml");
        if (!WriteXmlInput(xml, size)) {
            std::fprintf(stderr, "cannot write %s\n", xml.c_str());
            break;
        }
        const Outcome xades = RunCase([&](SignatureDevice& device) {
            XAdESSigner signer;
            signer.InputFile = xml;
            signer.OutputFile = xml.string() + ".signed.xml";
            return signer.Sign(device);
        });
        PrintRow(("XAdES enveloped " + std::to_string(size / MB) + " MB").c_str(), size, xades);
        fs::remove(xml.string() + ".signed.xml");
        fs::remove(xml);
    }

    // A batch: 100 files of 1 MB, one login.
    const fs::path batch = work / "batch";
    fs::create_directories(batch);
    std::vector<fs::path> files;
    for (int i = 0; i < 100; ++i) {
        files.push_back(batch / ("documento-" + std::to_string(i) + ".bin"));
        // Each file is one byte longer than the one before, so every file has a different size.
        WriteInput(files.back(), MB + static_cast<std::uint64_t>(i));
    }
    // 100 files of MB + i bytes for i from 0 to 99 add up to 100 MB plus 0+1+…+99 = 4950 bytes.
    const std::uint64_t batchBytes = 100 * MB + 4950;
    // All 100 signatures share one child and one login; the first failing status ends the loop and
    // becomes the row's error.
    const Outcome cadesBatch = RunCase([&](SignatureDevice& device) {
        for (const auto& file : files) {
            CAdESSigner signer;
            signer.InputFile = file;
            signer.OutputFile = file.string() + ".p7m";
            if (auto s = signer.Sign(device); !s)
                return s;
        }
        return Status(Ok{});
    });
    PrintRow("CAdES 100 files x 1 MB", batchBytes, cadesBatch);
    // A single ASiC-E container holding all 100 files, signed once.
    const Outcome asicBatch = RunCase([&](SignatureDevice& device) {
        ASiCSigner signer;
        signer.SourceFiles = files;
        signer.OutputFile = batch / "batch.asice";
        return signer.Sign(device);
    });
    PrintRow("ASiC-E 100 files x 1 MB", batchBytes, asicBatch);
    const Outcome jadesBatch = RunCase([&](SignatureDevice& device) {
        for (const auto& file : files) {
            JAdESSigner signer;
            signer.DataFile = file;
            signer.OutputFile = file.string() + ".jws";
            if (auto s = signer.Sign(device); !s)
                return s;
        }
        return Status(Ok{});
    });
    PrintRow("JAdES 100 files x 1 MB", batchBytes, jadesBatch);
    std::vector<fs::path> xmlFiles;
    for (int i = 0; i < 100; ++i) {
        xmlFiles.push_back(batch / ("documento-" + std::to_string(i) + ".xml"));
        WriteXmlInput(xmlFiles.back(), MB);
    }
    const Outcome xadesBatch = RunCase([&](SignatureDevice& device) {
        for (const auto& file : xmlFiles) {
            XAdESSigner signer;
            signer.InputFile = file;
            signer.OutputFile = file.string() + ".signed.xml";
            if (auto s = signer.Sign(device); !s)
                return s;
        }
        return Status(Ok{});
    });
    // The row counts each XML file as the 1 MB requested of WriteXmlInput.
    PrintRow("XAdES 100 files x 1 MB", 100 * MB, xadesBatch);

    // This also removes the token and every batch output.
    fs::remove_all(work);
    return 0;
}
