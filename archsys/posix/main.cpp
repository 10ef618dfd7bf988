// The Linux entry of kelpak: the arguments are bytes already (UTF-8 for
// all the archiver knows).
#include "archsys/archsys.h"

int main(int argc, char** argv) { return archsys::ArchiverMain(std::vector<std::string>(argv, argv + argc)); }
