// The maker's web host; the privacy page lives under it.
export const MAKER_WEB_HOST = "https://quorvane.example";
export const PRIVACY_URL = `${MAKER_WEB_HOST}/legal/privacy-policy`;
