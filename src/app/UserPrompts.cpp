#include "UserPrompts.h"

#include <cassert>

namespace telvar {

namespace {
UserPrompts* g_prompts = nullptr;
}

UserPrompts& Prompts()
{
    assert(g_prompts && "no prompt implementation installed");
    return *g_prompts;
}

void SetPrompts(UserPrompts* prompts)
{
    g_prompts = prompts;
}

}  // namespace telvar
