#pragma once
// The wizards' small pictures, drawn in code: 506 the header picture, 507
// the watermark, 509 four 16 x 16 arrows (first, previous, next, last), 510
// three 16 x 16 stage icons (0 waiting, 1 done, 2 running).

#include <QIcon>
#include <QPixmap>

// The picture with that id; an empty one for any other id.
QPixmap WizardPicture(int id);
// Icon index of the strips 509 and 510; an empty icon outside them.
QIcon WizardIcon(int id, int index);
