// libFuzzer target for the value tree's text form reader (and the writer on what it read).
#include "support/aarray.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

void write(const char* name, const char* text)
{
    std::ofstream(name, std::ios::binary) << text;
}

// Includes reach only these files: the fuzzer works in a folder of its own.
bool enterFixture()
{
    char folder[] = "/tmp/fuzz_textformat.XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0)
        std::abort();
    static const std::string made = folder;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    });
    write("a", "Array { 0 => 'x' 'k' => include('b') }");
    write("b", " \n 42");
    write("c", "# scalar\n 42");
    write("self", "Array { 0 => include('self') }");
    write("ping", "include('pong')");
    write("pong", "include('ping')");
    write("bad", "Array {\n 0 => wrong }");
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = enterFixture();
    (void)ready;
    const std::string input(reinterpret_cast<const char*>(data), size);
    // A path could name a device or a pipe that never ends; stay with the fixture's files.
    if (input.find('/') != std::string::npos && input.find("include") != std::string::npos)
        return 0;

    std::istringstream in(input);
    std::ostringstream messages;
    AArray tree;
    const bool ok = tree.parse(in, &messages, 1);
    std::ostringstream out;
    out << tree;
    if (ok) {
        // Reading the written text back must be as safe (it need not give the same tree).
        std::istringstream again(out.str());
        AArray back;
        back.parse(again, nullptr, 1);
    }
    return 0;
}
