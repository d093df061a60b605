import { useEffect, useState } from "react";

export const COPIED_FOR_MS = 2000;

// A copy to the clipboard and whether it just succeeded: the flag falls back after a while.

export function useCopyFlag(): [boolean, (text: string) => void] {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), COPIED_FOR_MS);
    return () => window.clearTimeout(timer);
  }, [copied]);
  return [
    copied,
    (text: string) =>
      void navigator.clipboard?.writeText(text).then(
        () => setCopied(true),
        () => {},
      ),
  ];
}
