#pragma once

class AppLocalizations;

// Makes `texts` the QML singleton L10n of module Vemra.L10n for every engine made from now on.
void registerL10nQml(AppLocalizations& texts);
