// Writes the fuzzer's seed corpus into the folder given as the argument: short files from
// the test fixture writer, whole and damaged.
#include <cstdio>
#include <string>

#include "support/oggfixture.h"

int main(int argc, char** argv) {
    // Exit code 2 marks wrong usage, apart from the 1 returned when a seed cannot be made.
    if (argc != 2) {
        fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    std::string dir = argv[1];
    // stereo and chain are kept by name because the truncated and corrupted seeds are built from
    // them.
    std::vector<u8> stereo = MakeOgg({{2, 44100, 3000}});
    std::vector<u8> chain = MakeOgg({{2, 44100, 2000}, {3, 32000, 1500}, {1, 22050, 1500}});
    const struct {
        const char* pszName;
        std::vector<u8> data;
    } seeds[] = {
        {"mono22050.ogg", MakeOgg({{1, 22050, 2000}})},
        {"stereo44100.ogg", stereo},
        {"stereo48000.ogg", MakeOgg({{2, 48000, 2000}}, 0.0f)},
        {"chain.ogg", chain},
        {"chain-first-link-one-page.ogg", MakeOgg({{1, 11025, 2000}, {2, 8000, 800}}, 0.2f, 0)},
        {"truncated.ogg", Truncated(chain, chain.size() * 3 / 4)},
        {"corrupted.ogg", Corrupted(stereo, 8, 1, stereo.size() / 2)},
        {"notogg.bin", NotOgg(600, 2)},
    };
    for (const auto& seed : seeds) {
        // An empty seed counts as a failure, like a failed write. The loop stops at the first
        // failure, so the seeds already written stay in the folder.
        if (seed.data.empty() || !WriteFileBytes(dir + "/" + seed.pszName, seed.data)) {
            fprintf(stderr, "make_seeds: cannot make %s\n", seed.pszName);
            return 1;
        }
    }
    return 0;
}
