// The fixture of a test of the running program: started, its prompt printed
// and its window up before the test; afterwards it must quit on Esc with
// status 0, having printed its prompt (and what the test expects after it)
// and no error.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/e2e/program_driver.h"

namespace e2e {

class ProgramFixture : public ::testing::Test {
protected:
    static constexpr const char* PROMPT = "press s to record sample  \n";

    void SetUp() override {
        program = std::make_unique<Program>();
        ASSERT_TRUE(program->wait_for_output(PROMPT, std::chrono::seconds(10)))
            << program->output();
        ASSERT_FALSE(program->wait_for_window(std::chrono::seconds(10)).empty());
    }
    // A program the test already ended is not asked again.
    void TearDown() override {
        if (program->running()) {
            program->key("Escape");
            const auto status = program->wait_exit(std::chrono::seconds(5));
            EXPECT_TRUE(status.has_value()) << "the program did not exit on Esc";
            EXPECT_EQ(status.value_or(-1), 0);
        }
        EXPECT_EQ(program->output(), PROMPT + printed_after_prompt);
        EXPECT_EQ(program->errors(), "");
    }

    std::unique_ptr<Program> program;
    // What the test expects the program to print after its prompt.
    std::string printed_after_prompt;
};

}  // namespace e2e
