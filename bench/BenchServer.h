#pragma once
// A local test server of the project (the ARSS or the archive server) running for one benchmark:
// started in its state folder, ready when its ready file is written, stopped with the object.

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <thread>

namespace telvar::bench {

class BenchServer {
public:
    // Runs `script` with --state-dir stateDir --quiet and `extraArguments`, its output in `log`; waits
    // up to a minute for ready.json. ok() says whether it is ready.
    BenchServer(const std::string& script, const std::filesystem::path& stateDir, const std::filesystem::path& log,
                const std::string& extraArguments = {})
    {
        std::filesystem::create_directories(stateDir);
        const std::filesystem::path pidFile = stateDir.parent_path() / (stateDir.filename().string() + ".pid");
        const std::string start = "python3 " + script + " --state-dir " + stateDir.string() + " --quiet " +
                                  extraArguments + " >" + log.string() + " 2>&1 & echo $! >" + pidFile.string();
        if (std::system(start.c_str()) != 0)
            return;
        std::ifstream(pidFile) >> m_pid;
        for (int i = 0; i < 600 && m_ready.is_null(); ++i) {
            std::ifstream in(stateDir / "ready.json");
            if (in)
                m_ready = nlohmann::json::parse(in, nullptr, false);
            if (m_ready.is_discarded())
                m_ready = nullptr;
            if (m_ready.is_null())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~BenchServer()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
    }
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    bool ok() const { return !m_ready.is_null(); }
    const nlohmann::json& ready() const { return m_ready; }
    std::string text(const char* key) const { return m_ready.value(key, std::string()); }

private:
    pid_t m_pid = 0;
    nlohmann::json m_ready;
};

} // namespace telvar::bench
