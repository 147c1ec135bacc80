// A prompt service for tests: answers from a script, records every dialog, and fails the test on a
// dialog it has no answer for.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "archiver/prompts.h"

struct ScriptedPrompts : archiver::TZAPromptService {
    struct Shown {
        std::string text;  // the confirmation text, or "caption|prompt" of an input dialog
        std::vector<archiver::TZAButton> buttons;
    };
    std::deque<archiver::TZAButton> answers;
    std::deque<std::optional<std::string>> inputs;  // the next answer of an input dialog; nullopt cancels
    std::vector<Shown> shown;

    archiver::TZAButton Confirm(std::string_view text, std::span<const archiver::TZAButton> buttons) override {
        shown.push_back({std::string(text), {buttons.begin(), buttons.end()}});
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected dialog: " << text;
            return archiver::TZAButton::Closed;
        }
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    bool InputQuery(std::string_view caption, std::string_view prompt, std::string& value) override {
        shown.push_back({std::string(caption) + "|" + std::string(prompt), {}});
        if (inputs.empty()) {
            ADD_FAILURE() << "unexpected input dialog: " << caption;
            return false;
        }
        auto a = inputs.front();
        inputs.pop_front();
        if (!a) return false;
        value = *a;
        return true;
    }
};
