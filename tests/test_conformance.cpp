// The public JSONTestSuite parser cases, one test per file, with streaming
// off: y_ files must be read to JSON_TOK_DONE, n_ files must fail with a
// message, i_ files must not crash and must be listed in the README under
// what the library does with them. That every source kind gives the same
// trace of these files is test_source_equivalence's part.
#include <gtest/gtest.h>
#include <tarnel.h>

#include "trace.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using tarnel_test::all_sources;
using tarnel_test::can_carry;
using tarnel_test::OpenedSource;
using tarnel_test::read_file;
using tarnel_test::source_name;

const std::string suite_dir = std::string(TARNEL_TEST_DATA) + "/conformance";
const std::string readme_path = std::string(TARNEL_TEST_DATA) + "/../../README.md";

std::vector<std::string> suite_files(char verdict) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(suite_dir, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.size() > 7 && name[0] == verdict && name[1] == '_' &&
            name.compare(name.size() - 5, 5, ".json") == 0) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Test names may hold only letters, digits and underscores.
std::string test_name(const ::testing::TestParamInfo<std::string> &info) {
    std::string name = info.param.substr(0, info.param.size() - 5);
    for (char &ch : name) {
        if (std::isalnum(static_cast<unsigned char>(ch)) == 0) {
            ch = '_';
        }
    }
    return name + "_" + std::to_string(info.index);
}

struct Result {
    json_token last = JSON_TOK_ERROR;
    std::string message;
    std::size_t depth = 0;
    bool sticky = true; // every json_next after the error gives the error again
};

// Reads one whole document with streaming off.
Result read_document(tarnel_test::Source kind, const std::string &bytes) {
    json_parser parser;
    OpenedSource source(&parser, kind, bytes);
    json_set_streaming(&parser, false);
    Result result;
    for (;;) {
        result.last = json_next(&parser);
        if (result.last == JSON_TOK_NUMBER) {
            (void)json_get_number(&parser); // converted as a caller would
        }
        if (result.last == JSON_TOK_DONE || result.last == JSON_TOK_ERROR) {
            break;
        }
    }
    const char *message = json_get_error(&parser);
    result.message = message != nullptr ? message : "(null)";
    result.depth = json_get_depth(&parser);
    if (result.last == JSON_TOK_ERROR) {
        result.sticky =
            json_next(&parser) == JSON_TOK_ERROR && json_peek(&parser) == JSON_TOK_ERROR;
    }
    json_close(&parser);
    return result;
}

class Accepted : public ::testing::TestWithParam<std::string> {};
class Refused : public ::testing::TestWithParam<std::string> {};
class EitherWay : public ::testing::TestWithParam<std::string> {};

TEST_P(Accepted, ReadsToDone) {
    const std::string bytes = read_file(suite_dir + "/" + GetParam());
    for (const tarnel_test::Source kind : all_sources) {
        if (!can_carry(kind, bytes)) {
            continue;
        }
        SCOPED_TRACE(source_name(kind));
        const Result result = read_document(kind, bytes);
        EXPECT_EQ(result.last, JSON_TOK_DONE) << result.message;
        EXPECT_EQ(result.depth, 0u);
    }
}

TEST_P(Refused, FailsWithAMessage) {
    const std::string bytes = read_file(suite_dir + "/" + GetParam());
    for (const tarnel_test::Source kind : all_sources) {
        if (!can_carry(kind, bytes)) {
            continue;
        }
        SCOPED_TRACE(source_name(kind));
        const Result result = read_document(kind, bytes);
        EXPECT_EQ(result.last, JSON_TOK_ERROR);
        EXPECT_NE(result.message, "(null)");
        EXPECT_FALSE(result.message.empty());
        EXPECT_TRUE(result.sticky);
    }
}

// An i_ file as the README lists it: "accepted" or "refused", and for a
// refused one the message, where %c stands for the offending byte.
struct Listed {
    std::string verdict;
    std::string message;
};

// Reads the lists of the README's Conformance section: lines "- `name`"
// under a line that starts with "Accepted" or "Refused", a refused name
// followed by ": `message`".
std::map<std::string, Listed> readme_verdicts() {
    std::map<std::string, Listed> listed;
    std::istringstream readme(read_file(readme_path));
    std::string line;
    bool in_section = false;
    std::string verdict;
    while (std::getline(readme, line)) {
        if (line.rfind("## ", 0) == 0) {
            in_section = line == "## Conformance";
            continue;
        }
        if (!in_section) {
            continue;
        }
        if (line.rfind("Accepted", 0) == 0) {
            verdict = "accepted";
        } else if (line.rfind("Refused", 0) == 0) {
            verdict = "refused";
        }
        if (line.rfind("- `i_", 0) != 0 || verdict.empty()) {
            continue;
        }
        const std::size_t name_end = line.find('`', 3);
        Listed entry{verdict, ""};
        const std::size_t message_start = line.find(": `", name_end);
        if (message_start != std::string::npos) {
            const std::size_t message_end = line.find('`', message_start + 3);
            entry.message = line.substr(message_start + 3, message_end - message_start - 3);
        }
        const auto inserted = listed.emplace(line.substr(3, name_end - 3), entry);
        if (!inserted.second) {
            inserted.first->second.verdict = "listed twice";
        }
    }
    return listed;
}

// A message matches a listed one where %c stands for one byte; a NUL byte
// is spelt \0.
bool message_matches(const std::string &message, const std::string &listed) {
    const std::size_t byte = listed.find("%c");
    if (byte == std::string::npos) {
        return message == listed;
    }
    const std::string before = listed.substr(0, byte);
    const std::string after = listed.substr(byte + 2);
    if (message == before + "\\0" + after) {
        return true;
    }
    return message.size() == before.size() + 1 + after.size() &&
           message.compare(0, before.size(), before) == 0 &&
           message.compare(before.size() + 1, after.size(), after) == 0;
}

TEST_P(EitherWay, EndsCleanlyAsTheReadmeSays) {
    const std::string bytes = read_file(suite_dir + "/" + GetParam());
    const Result result = read_document(tarnel_test::Source::buffer, bytes);
    EXPECT_TRUE(result.last == JSON_TOK_DONE || result.last == JSON_TOK_ERROR);
    if (result.last == JSON_TOK_ERROR) {
        EXPECT_NE(result.message, "(null)");
    }
    for (const tarnel_test::Source kind : all_sources) {
        if (can_carry(kind, bytes)) {
            const Result other = read_document(kind, bytes);
            EXPECT_EQ(other.last, result.last) << source_name(kind);
            EXPECT_EQ(other.message, result.message) << source_name(kind);
        }
    }
    const std::string verdict = result.last == JSON_TOK_DONE ? "accepted" : "refused";
    const std::map<std::string, Listed> listed = readme_verdicts();
    const auto found = listed.find(GetParam());
    ASSERT_NE(found, listed.end())
        << GetParam() << " is missing from the README's list; it is " << verdict
        << (result.last == JSON_TOK_ERROR ? ": " + result.message : "");
    EXPECT_EQ(found->second.verdict, verdict) << result.message;
    if (result.last == JSON_TOK_ERROR) {
        EXPECT_TRUE(message_matches(result.message, found->second.message))
            << "README: " << found->second.message << "\nrecorded: " << result.message;
    }
}

INSTANTIATE_TEST_SUITE_P(Suite, Accepted, ::testing::ValuesIn(suite_files('y')), test_name);
INSTANTIATE_TEST_SUITE_P(Suite, Refused, ::testing::ValuesIn(suite_files('n')), test_name);
INSTANTIATE_TEST_SUITE_P(Suite, EitherWay, ::testing::ValuesIn(suite_files('i')), test_name);

// An empty or missing directory would otherwise pass with no case run.
TEST(Suite, IsPresent) {
    EXPECT_FALSE(suite_files('y').empty()) << suite_dir;
    EXPECT_FALSE(suite_files('n').empty()) << suite_dir;
    EXPECT_FALSE(suite_files('i').empty()) << suite_dir;
    EXPECT_TRUE(fs::exists(suite_dir + "/LICENSE"));
}

// Every i_ name in the README is a file of the suite.
TEST(Suite, ReadmeListsOnlyFilesOfTheSuite) {
    const std::vector<std::string> files = suite_files('i');
    for (const auto &entry : readme_verdicts()) {
        EXPECT_TRUE(std::binary_search(files.begin(), files.end(), entry.first)) << entry.first;
    }
}

} // namespace
