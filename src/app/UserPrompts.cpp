/*
 * Keeps one process-wide prompts pointer: SetPrompts swaps a new one in and returns the previous
 * one, and Prompts asserts that one was set.
 */
#include "app/UserPrompts.h"

#include <cassert>
#include <utility>

namespace telvar {

namespace {
UserPrompts* g_prompts = nullptr;
}

UserPrompts& Prompts()
{
    assert(g_prompts && "no prompt implementation installed");
    return *g_prompts;
}

UserPrompts* SetPrompts(UserPrompts* prompts)
{
    return std::exchange(g_prompts, prompts);
}

} // namespace telvar
