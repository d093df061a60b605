// Which mounted forms hold changes not yet saved, so that leaving their tab can ask first. A form
// registers while it is dirty; unmounting takes it off.
import { useEffect } from "react";

const dirtyForms = new Set<symbol>();

export function useUnsavedChanges(dirty: boolean) {
  useEffect(() => {
    if (!dirty) return;
    const id = Symbol("unsaved");
    dirtyForms.add(id);
    return () => {
      dirtyForms.delete(id);
    };
  }, [dirty]);
}

export function hasUnsavedChanges(): boolean {
  return dirtyForms.size > 0;
}
