// Telvar documents signed and archived over loopback HTTPS: telvarsign-cli --format telvar (the
// program's own Telvar batch: QR stamp, signature on a SoftHSM token, encryption, upload) against the
// local archive test server, with the peak memory of each run.
//
//   bench_telvar [--dir FOLDER] [--files N] [--large MB]
//
// Cases: a batch of 10 and a batch of N (default 100) PDFs of 1 MB, and one PDF of --large MB
// (default 64). Each run is its own process, so its peak resident memory is its own. Goals: the
// batch of N peaks at most 8 MB above the batch of 10 (memory does not grow with the batch), and
// the large upload peaks at most twice its request body above the batch of 10 (an upload holds no
// more than a small multiple of its body). Exits 1 when a goal is missed or a file is not archived.

#include "BenchInput.h"
#include "BenchServer.h"
#include "remote/client/uInterfaceTelvarServer.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace telvar;
using telvar::bench::MB;

namespace {

struct Run {
    bool ok = false;
    int archived = 0;
    double seconds = 0;
    long peakKb = 0;
};

// telvarsign-cli with `input` on its standard input, in `dir`; its peak resident memory from wait4.
Run RunCli(const std::vector<std::string>& arguments, const std::string& input, const fs::path& dir, int expected)
{
    Run run;
    const fs::path in = dir / "stdin.txt";
    const fs::path out = dir / "stdout.txt";
    std::ofstream(in) << input;
    ::chmod(in.c_str(), 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char*> argv{const_cast<char*>(TELVAR_CLI_BINARY)};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, TELVAR_CLI_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    fs::remove(in);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKb = usage.ru_maxrss;
    std::ifstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("OK ", 0) == 0)
            ++run.archived;
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.archived == expected;
    return run;
}

// A folder of `count` PDFs of `size` bytes, and the arguments that name them.
std::vector<std::string> Inputs(const fs::path& dir, int count, std::uint64_t size)
{
    fs::create_directories(dir);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back("documento-" + std::to_string(i) + ".pdf");
        bench::WritePdf(dir / names.back(), size + static_cast<std::uint64_t>(i));
    }
    return names;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    fs::path base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    int fileCount = 100;
    std::uint64_t largeMb = 64;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--dir")
            base = argv[i + 1];
        else if (option == "--files")
            fileCount = std::atoi(argv[i + 1]);
        else if (option == "--large")
            largeMb = std::strtoull(argv[i + 1], nullptr, 10);
    }
    std::string pattern = (base / "telvar-bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s\n", what);
        fs::remove_all(work);
        return 1;
    };

    const std::string provision = std::string(TELVAR_PROVISION_SCRIPT) + " " + (work / "hsm").string() + " >/dev/null";
    if (std::system(provision.c_str()) != 0)
        return fail("token provisioning failed");
    ::setenv("SOFTHSM2_CONF", (work / "hsm" / "softhsm2-FIRMA.conf").c_str(), 1);
    // The command line's own data folder (configuration, seal pictures, TMP).
    ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    std::ofstream(work / "archive.json") << "{\"max_upload_megabytes\": " << (2 * largeMb + 64) << "}";
    bench::BenchServer server(TELVAR_ARCHIVE_SERVER, work / "archive", work / "archive.log",
                              "--config " + (work / "archive.json").string());
    if (!server.ok())
        return fail("the archive test server did not get ready");
    const auto& user = server.ready()["users"][0];
    TTelvarConnection connection;
    connection.caBundle = QString::fromStdString(server.text("ca_file"));
    TTelvarServer client(connection);
    TEsito esito;
    ClearEsito(esito);
    client.GetRegisterUser(QString::fromStdString(server.text("base_url")),
                           QString::fromStdString(user["user"].get<std::string>()),
                           QString::fromStdString(user["password"].get<std::string>()), QString(), esito);
    if (esito.MsgErr)
        return fail("no access token from the archive test server");
    const std::string input = "12345678\n" + esito.MsgMsg.toStdString() + "\n";
    const std::vector<std::string> common{"sign",
                                          "--format",
                                          "telvar",
                                          "--archive",
                                          server.text("base_url"),
                                          "--archive-user",
                                          user["user"].get<std::string>(),
                                          "--module",
                                          TELVAR_SOFTHSM_MODULE,
                                          "--ca-file",
                                          server.text("ca_file"),
                                          "--"};
    auto batch = [&](const std::string& name, int count, std::uint64_t size) {
        const fs::path dir = work / name;
        std::vector<std::string> arguments = common;
        for (std::string& file : Inputs(dir, count, size))
            arguments.push_back(std::move(file));
        Run run = RunCli(arguments, input, dir, count);
        fs::remove_all(dir);
        return run;
    };

    const Run small = batch("batch10", 10, MB);
    const Run full = batch("batch", fileCount, MB);
    const Run large = batch("large", 1, largeMb * MB);
    // The request body of the large upload: the encrypted file in Base64 and a few hundred bytes.
    const double largeBodyMb = static_cast<double>(largeMb) * 4.0 / 3.0;

    std::printf("%-44s %9s %14s\n", "case", "seconds", "peak memory");
    auto row = [](const std::string& name, const Run& run) {
        std::printf("%-44s %9.2f %11.1f MB%s\n", name.c_str(), run.seconds, static_cast<double>(run.peakKb) / 1024.0,
                    run.ok ? "" : "  FAILED");
    };
    row("Telvar, 10 x 1 MB, signed and archived", small);
    row("Telvar, " + std::to_string(fileCount) + " x 1 MB, signed and archived", full);
    row("Telvar, 1 x " + std::to_string(largeMb) + " MB, signed and archived", large);
    const double growth = static_cast<double>(full.peakKb - small.peakKb) / 1024.0;
    const double largeExtra = static_cast<double>(large.peakKb - small.peakKb) / 1024.0;
    std::printf("peak growth from 10 to %d files: %.1f MB (goal <= 8)\n", fileCount, growth);
    std::printf("peak of the large upload above the small batch: %.1f MB for a %.1f MB body (goal <= %.1f)\n",
                largeExtra, largeBodyMb, 2 * largeBodyMb);
    fs::remove_all(work);
    const bool met = small.ok && full.ok && large.ok && growth <= 8.0 && largeExtra <= 2 * largeBodyMb;
    return met ? 0 : 1;
}
