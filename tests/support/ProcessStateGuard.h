#pragma once

// Saves the process-wide state a test may change and puts it back when it goes out of scope: the
// configuration record, the installed prompts and shell services, the batch stop request and the
// deployment settings. Hold one per test (made in init(), dropped in cleanup()) so that no test
// leaves its state to the next.

#include "app/UserPrompts.h"
#include "app/filelist/uBatchFirma.h"
#include "app/uShellServices.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/uGlobalDefinitions.h"

namespace telvar::test {

class ProcessStateGuard {
public:
    ProcessStateGuard()
        : m_gv(GV), m_deployment(Deployment()), m_stop(StopFirmaRichiesto()), m_prompts(SetPrompts(nullptr)),
          m_services(SetServices({}))
    {
        // Reading the installed prompts and services takes them out; put them straight back.
        SetPrompts(m_prompts);
        SetServices(m_services);
    }
    ~ProcessStateGuard()
    {
        GV = m_gv;
        SetDeployment(m_deployment);
        SetStopFirma(m_stop);
        SetChiusuraRichiesta(false);
        SetPrompts(m_prompts);
        SetServices(m_services);
    }
    ProcessStateGuard(const ProcessStateGuard&) = delete;
    ProcessStateGuard& operator=(const ProcessStateGuard&) = delete;

private:
    TRec_GV m_gv;
    DeploymentSettings m_deployment;
    bool m_stop;
    UserPrompts* m_prompts;
    ShellServices m_services;
};

} // namespace telvar::test
