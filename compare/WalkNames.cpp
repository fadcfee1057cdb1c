/*
 * Classifies an entry by its name alone, so a folder called Thumbs.db gets the same answer as a
 * file.
 */
#include "WalkNames.h"

#include "TempName.h"

namespace kes {

NameRule RuleForName(NStringView name) {
    if (!name.empty() && name.size() <= 2 && name[0] == KES_N('.') &&
        (name.size() == 1 || name[1] == KES_N('.')))
        return NameRule::Skip;
    if (name == KES_N("Thumbs.db") || IsCopyTempName(name)) return NameRule::FolderOnly;
    return NameRule::Everything;
}

}  // namespace kes
