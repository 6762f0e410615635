#include "access/BoardLibrary.h"

#include "Quorlan.h"

#include <QFileInfo>

#include <dlfcn.h>

namespace tornavex {

QString BoardLibraryPath() {
    // Looked up by name first: the address taken in code may be a stub in the program
    // rather than the definition the loader bound.
    void *symbol = dlsym(RTLD_DEFAULT, "BRD_GetHighestBoardIndex");
    if (symbol == nullptr)
        symbol = reinterpret_cast<void *>(&BRD_GetHighestBoardIndex);
    Dl_info info{};
    if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0')
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteFilePath();
}

} // namespace tornavex
