#pragma once

#include "app/l10n/l10n.h"
#include "private_folder.h"

namespace kestrune::app {

// Why the folder walk refused a folder or file, in both of the interface's languages: the refused
// path within the app's own sentence ("/x/Kestrune is a link" / "/x/Kestrune ist ein Link"); a
// system refusal keeps the system's reason as it stands. Empty for a handle that was not refused.
TextInBothLanguages refusalText(const folders::PrivateHandle& handle);

}  // namespace kestrune::app
