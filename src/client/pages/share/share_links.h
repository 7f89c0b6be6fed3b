#pragma once

#include <QtCore/QString>

// The invite link: the website's root without trailing slashes, then "/?ref=app", which marks
// the client as the source.
QString inviteLink(const QString& websiteRoot);

// `text` as a URI component: UTF-8, every byte but A–Z a–z 0–9 - _ . ! ~ * ' ( ) as %XX.
QString encodeUriComponent(const QString& text);

// Telegram's web share address on `host`: "/share/url" with the link in "url" and `text` in
// "text", both encoded as URI components. Built by hand, so no other encoding touches them.
QString telegramShareUrl(const QString& host, const QString& link, const QString& text);
