#include "app/entry.h"

int main(int argc, char** argv) { return qc::runCompanion(argc, argv); }
