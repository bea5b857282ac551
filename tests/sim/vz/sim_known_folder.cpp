// Per-user data folder of the tests: a temporary folder made once per process and removed at
// exit, so that no test writes into the real home folder.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "calibration/known_folder.h"

namespace {

class TemporaryDataFolder {
public:
    TemporaryDataFolder()
    {
        std::error_code error;
        std::string pattern = (std::filesystem::temp_directory_path(error) / "vz_tests_data_XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~TemporaryDataFolder()
    {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    TemporaryDataFolder(const TemporaryDataFolder&) = delete;
    TemporaryDataFolder& operator=(const TemporaryDataFolder&) = delete;
    [[nodiscard]] const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace

std::string UserDataFolder()
{
    static const TemporaryDataFolder folder;
    return folder.Path();
}
