import { useMutation, type UseMutationOptions } from "@tanstack/react-query";

// A screen's write: one backend command, or the few one step runs together. `invoke` refreshes
// what each command changed; this hook gives the screen its pending and error states, so that no
// screen keeps a busy flag of its own.
export function useCommandMutation<TData, TVariables = void>(
  mutationFn: (variables: TVariables) => Promise<TData>,
  options: Omit<UseMutationOptions<TData, unknown, TVariables>, "mutationFn"> = {},
) {
  return useMutation<TData, unknown, TVariables>({ ...options, mutationFn });
}
