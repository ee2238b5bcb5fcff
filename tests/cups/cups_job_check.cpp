// Decodes what a print queue wrote and lists it for the CUPS queue test:
// "pjl <line>" for every PJL header line, "page <n> <width>x<height>" for
// every page, then "pages <count>". Exits 1 with the decoder's reason when
// the file is not one complete job.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "pwgdecode.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <printer output>\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    PwgJob job;
    DecodeError error;
    if (!DecodeJob(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &job, &error)) {
        fprintf(stderr, "not one complete job: %s at %llu%s\n", error.message.c_str(),
                static_cast<unsigned long long>(error.offset),
                error.inRaster ? " of the raster stream" : "");
        return 1;
    }
    for (const std::string& line : job.pjlLines) printf("pjl %s\n", line.c_str());
    for (size_t i = 0; i < job.pages.size(); ++i)
        printf("page %zu %ux%u\n", i + 1, static_cast<unsigned>(job.pages[i].width),
               static_cast<unsigned>(job.pages[i].height));
    printf("pages %zu\n", job.pages.size());
    return 0;
}
