// Where a test's temporary files go: $TMPDIR, which the test command points
// at a folder of the run's own (and checks is empty once the tests have
// ended), or /tmp.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// A template for mkstemp or mkdtemp: `name` and six X's in the temporary
// folder.
inline std::string temp_template(const std::string& name) {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/" + name +
           ".XXXXXX";
}

// The names in `folder`, sorted (hidden ones included); none when it is
// missing.
inline std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

// A folder of the test's own in the temporary folder, named from `name`,
// removed with all it holds when the test leaves its scope, however it
// leaves it. path() is empty if it could not be made.
class TempFolder {
public:
    explicit TempFolder(const std::string& name = "waterfall-test") : path_(temp_template(name)) {
        if (mkdtemp(path_.data()) == nullptr) path_.clear();
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // The names in it, sorted (hidden ones included).
    std::vector<std::string> names() const { return names_in(path_); }

private:
    std::string path_;
};

}  // namespace test_support
