#include "tests/host/HostRun.h"

namespace host_test {

const std::string kEmptyRequestAnswer = std::string("\x1D\0\0\0", 4) + "{ \"error\": \"Mensagem vazia\" }";

std::string lengthPrefix(std::uint32_t size)
{
    std::string prefix;
    for (int i = 0; i < 4; ++i)
        prefix += static_cast<char>((size >> (8 * i)) & 0xFF);
    return prefix;
}

std::string frame(const std::string& text)
{
    return lengthPrefix(static_cast<std::uint32_t>(text.size())) + text;
}

orvalis_test::ProcessResult runHost(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& input)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return orvalis_test::runProcess(argv, input);
}

} // namespace host_test
