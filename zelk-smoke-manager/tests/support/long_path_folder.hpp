// A folder whose path is so long that a file of a given name fits in it,
// and so does the temporary file beside it through which the file is
// replaced, but a rename to a name some characters longer is refused by the
// system. Unlike a read-only folder this refuses the move to root as well,
// and it still lets the file be written: a test can see that nothing wrote
// to a file the app could not move aside.
#pragma once

#include <QString>

namespace smoke_manager::testing {

// Made inside `base`. `nameLength` is the length of the file's name;
// `room` the characters a temporary name beside it adds; a name longer than
// the file's by more than that no longer fits.
QString makeLongPathFolder(const QString& base, int nameLength, int room = 7);

}  // namespace smoke_manager::testing
