// How a file is put in the central's traffic folder.
#pragma once

#include <string>

namespace ftp {
class TNMFTP;
}

// Sends the local file `local` as `remoto` in the server's current folder: first under a staging
// name (`remoto` + ".tmp") that the server renames once it holds all of it, so that no part of it
// ever shows under `remoto`. A server that will not rename there (an upload-only folder) gets the
// file again under `remoto` itself, and the staging copy is deleted where the server allows; a
// refused deletion is only logged. Any other failure is raised.
void SubirArchivo(ftp::TNMFTP& ftp, const std::string& local, const std::string& remoto);
