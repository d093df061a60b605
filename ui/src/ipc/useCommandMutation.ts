import { useMutation, useQueryClient, type QueryClient, type UseMutationOptions } from "@tanstack/react-query";
import { invalidates, type CommandName } from "./commands";

// Refreshes what `command` changed, as its entry in `invalidates` says.
export function invalidateAfter(client: QueryClient, command: CommandName): Promise<void> {
  return Promise.all((invalidates[command] ?? []).map((queryKey) => client.invalidateQueries({ queryKey }))).then(() => undefined);
}

// A mutation of one backend command that refreshes the command's cached data before the screen's own
// onSuccess runs.
export function useCommandMutation<TData, TVariables = void>(
  command: CommandName,
  mutationFn: (variables: TVariables) => Promise<TData>,
  options: Omit<UseMutationOptions<TData, unknown, TVariables>, "mutationFn"> = {},
) {
  const client = useQueryClient();
  return useMutation<TData, unknown, TVariables>({
    ...options,
    mutationFn,
    onSuccess: (...args) => {
      void invalidateAfter(client, command);
      return options.onSuccess?.(...args);
    },
  });
}
