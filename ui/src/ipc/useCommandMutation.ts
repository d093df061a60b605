import { useMutation, useQueryClient, type QueryClient, type QueryKey, type UseMutationOptions } from "@tanstack/react-query";
import { invalidates, type CommandName } from "./commands";

// One command, or the commands one step of a screen runs together.
export type CommandsRun = CommandName | readonly CommandName[];

// The query-key prefixes `commands` change, each once, as their entries in `invalidates` say.
export function keysChangedBy(commands: CommandsRun): QueryKey[] {
  const names: readonly CommandName[] = typeof commands === "string" ? [commands] : commands;
  const seen = new Map<string, QueryKey>();
  for (const name of names) for (const key of invalidates[name] ?? []) seen.set(JSON.stringify(key), key);
  return [...seen.values()];
}

// Refreshes what `commands` changed; resolves once the shown queries are read again.
export function invalidateAfter(client: QueryClient, commands: CommandsRun): Promise<void> {
  return Promise.all(keysChangedBy(commands).map((queryKey) => client.invalidateQueries({ queryKey }))).then(() => undefined);
}

// A mutation of one backend command (or of a few run together) that refreshes their cached data
// before the screen's own onSuccess runs.
export function useCommandMutation<TData, TVariables = void>(
  commands: CommandsRun,
  mutationFn: (variables: TVariables) => Promise<TData>,
  options: Omit<UseMutationOptions<TData, unknown, TVariables>, "mutationFn"> = {},
) {
  const client = useQueryClient();
  return useMutation<TData, unknown, TVariables>({
    ...options,
    mutationFn,
    onSuccess: (...args) => {
      void invalidateAfter(client, commands);
      return options.onSuccess?.(...args);
    },
  });
}
