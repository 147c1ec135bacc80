// A client in a fresh prefix: the three windows created as the program creates them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/shared/run_state.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_prefix.h"
#include "client/window/application.h"
#include "platform/profile.h"

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the windows as the program entry does (FormCreate of TFA and TFDatos), with the
    // program in C:\REVIDIZ\ unless another directory is given.
    void Start(const std::string& program = "C:\\REVIDIZ\\quillamo.exe");

    // Settings file keys as stored (encoded) and decoded.
    std::string Stored(const std::string& section, const std::string& key) const;
    void Store(const std::string& section, const std::string& key, const std::string& decoded) const;

    testing_support::TempPrefix prefix;
    std::shared_ptr<testing_support::ScriptedDialogs> dialogs;
    std::vector<long long> sleeps;
};

// Runs a function in a child process that holds the named mutex until the returned guard dies.
class MutexHolder {
public:
    explicit MutexHolder(const std::string& name);
    ~MutexHolder();

private:
    std::string name_;
    int pid_ = -1;
};
