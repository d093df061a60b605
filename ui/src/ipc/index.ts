export { desktopBridge, isDesktopShell, rawInvoke, rejectionText, NO_BRIDGE_MESSAGE } from "./bridge";
export type { BridgeEvent, Invoke, TolvarekBridge, Unlisten } from "./bridge";
export {
  CommandError,
  COMMAND_ERROR_KINDS,
  commandErrorKind,
  normalizeCommandError,
  toCommandError,
  validationMessageKeys,
} from "./errors";
export type { CommandErrorKind } from "./errors";
export { invokeCommand } from "./invoke";
export { invalidates, invoke, refreshJobWrites, staleAfter } from "./commands";
export type { CommandArgs, CommandName, CommandResult, Commands, InvokeOptions } from "./commands";
export type * from "./records";
export { parseNumericId } from "./ids";
export { queryKeys } from "./queryKeys";
export * from "./groups";
export { getAppVersion, readAppVersion, listen, openUrl, openDialog, homeDir, joinPath, UNKNOWN_VERSION } from "./shell";
export type { DialogFilter, OpenDialogOptions } from "./shell";
export { createQueryClient, queryClient } from "./queryClient";
export { registerQueryClient } from "./refresh";
export type { Stale } from "./refresh";
export { useCommandMutation } from "./useCommandMutation";
