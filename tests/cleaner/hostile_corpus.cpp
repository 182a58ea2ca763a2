/*
 * Loads a JSON list of files to keep, junk files, links and request paths, and lays the files and
 * links out on a fixture machine. The requests are only carried along for the caller.
 */
#include "cleaner/hostile_corpus.h"

#include "support/json.h"

#include <fstream>
#include <stdexcept>

namespace tolvaskern::test_support {

HostileCorpus HostileCorpus::load()
{
    std::ifstream in(std::string(TOLVASKERN_SOURCE_DIR) + "/tests/cleaner/hostile_paths.json");
    if (!in) throw std::runtime_error("hostile_paths.json is missing");
    auto document = json::parse(in);
    HostileCorpus corpus;
    corpus.keep = document["keep"].get<std::vector<std::string>>();
    corpus.targets = document["targets"].get<std::vector<std::string>>();
    for (const auto& link : document["links"]) corpus.links.emplace_back(link["link"], link["target"]);
    corpus.requests = document["requests"].get<std::vector<std::string>>();
    return corpus;
}

void HostileCorpus::build(FixtureMachine& m) const
{
    m.drive('D').elevated(true);
    m.install();
    for (const auto& file : keep) m.write_file(file, "keep");
    for (const auto& file : targets) m.write_file(file, "junk");
    // Links come last, so files are written to their plain places first and a target among them
    // already exists.
    for (const auto& [link, target] : links) m.make_link(link, target);
}

}  // namespace tolvaskern::test_support
