// The same two values as the backend's support commands.
export const WEBSITE_URL = "https://tolvarek.app";
export const SUPPORT_EMAIL = "support@tolvarek.app";
// The release tag compiled into the interface.
export const BUILD_ID = "v0.3.2";
