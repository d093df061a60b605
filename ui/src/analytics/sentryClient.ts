// Only what the crash reports use, so that the lazily loaded client leaves out session replay,
// feedback and the remote loader.
export { captureException, captureMessage, close, init, setTag, setTags } from "@sentry/browser";
