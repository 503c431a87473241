// Where a test's temporary files go: $TMPDIR, which the test command points
// at a folder of the run's own (and checks is empty once the tests have
// ended), or /tmp.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace test_support {

// A template for mkstemp or mkdtemp: `name` and six X's in the temporary
// folder.
inline std::string temp_template(const std::string& name) {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/" + name +
           ".XXXXXX";
}

// A folder of the test's own in the temporary folder, removed with all it
// holds when the test leaves its scope, however it leaves it. path() is
// empty if it could not be made.
class TempFolder {
public:
    explicit TempFolder(const std::string& name) : path_(temp_template(name)) {
        if (mkdtemp(path_.data()) == nullptr) path_.clear();
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace test_support
