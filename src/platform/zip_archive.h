#pragma once
// Zip archives written in-process with libarchive. The archive's single top entry is the
// source's own name: a file's archive holds that file, a folder's archive holds the
// folder with everything in it (symbolic links stored as links; FIFOs, sockets and
// device nodes, which zip cannot hold, are left out). Names are stored as UTF-8, files
// are deflated at level 6 (zip's default), large files get zip64 records.
#include <string>

namespace tovrin {

// Writes the archive of source at archive_path. Exclusive: fails when anything is at
// archive_path. The archive is written under a temporary name beside it and moved into
// place when whole, so a failure leaves nothing behind. False with the failure's text
// ("/x/a.txt: Permission denied") in *error.
bool WriteZipArchive(const std::string& source, const std::string& archive_path,
                     std::string* error);

}  // namespace tovrin
