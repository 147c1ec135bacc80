#include "archiver/lock.h"

#include "archiver/prompts.h"

namespace archiver {
namespace {
std::recursive_mutex& archiver_mutex() {
    static std::recursive_mutex m;
    return m;
}

std::mutex g_prompt_mutex;
std::shared_ptr<TZAPromptService> g_default_prompts;
}  // namespace

void LockArchiver() { archiver_mutex().lock(); }
void UnlockArchiver() { archiver_mutex().unlock(); }

std::shared_ptr<TZAPromptService> DefaultPromptService() {
    std::lock_guard lock(g_prompt_mutex);
    if (!g_default_prompts) g_default_prompts = std::make_shared<TZAUnattendedPrompts>();
    return g_default_prompts;
}

void SetDefaultPromptService(std::shared_ptr<TZAPromptService> service) {
    std::lock_guard lock(g_prompt_mutex);
    g_default_prompts = std::move(service);
}

}  // namespace archiver
