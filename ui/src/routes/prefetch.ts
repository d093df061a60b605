// The screens behind the lock are fetched ahead for a returning user only. On the first-run screen a
// password is still to be chosen, and the screens' code, once fetched, would stay resident in the
// page all that while; there they load when first shown. A state that cannot be read fetches
// nothing either: the lock screen offers its retry.
export async function prefetchUnlessFirstRun(
  databaseState: () => Promise<unknown>,
  prefetch: () => Promise<unknown>,
): Promise<boolean> {
  let state: unknown;
  try {
    state = await databaseState();
  } catch {
    return false;
  }
  if (state === "first_run") return false;
  await prefetch();
  return true;
}
