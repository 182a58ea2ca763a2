// Entry point: hands the command line to the start-up sequence.
#include "lib.h"

int main(int argc, char** argv)
{
    return tolvaskern::run(argc, argv);
}
