import { useNavigate } from "@tanstack/react-router";
import { useCallback } from "react";
import { patientsApi } from "../../ipc/groups";
import { useNavigationStore } from "../../stores/navigationStore";
import type { SuggestionEntry } from "./searchText";

// The session of a note hit: the patient's timeline entry that starts when the note's session
// does. Nothing when it cannot be told; the notes tab then opens on the newest session.
async function sessionOfNote(entry: SuggestionEntry): Promise<string | undefined> {
  if (!entry.sessionDate) return undefined;
  try {
    const timeline = await patientsApi.getTimeline(entry.patientId);
    const match = timeline.find((item) => item.date_start === entry.sessionDate);
    return match ? String(match.session_id) : undefined;
  } catch {
    return undefined;
  }
}

// Where a chosen entry leads: a patient to its page, a note to its patient's notes tab.
export function useSearchNavigation() {
  const navigate = useNavigate();
  return useCallback(
    (entry: SuggestionEntry) => {
      const nav = useNavigationStore.getState();
      if (entry.kind === "patient") {
        nav.setSelectedPatientId(Number(entry.id));
        nav.setPatientView("edit");
        nav.setInitialPatientTab("overview");
        nav.setInitialPatientSessionId(null);
        void navigate({ to: "/patients/$id", params: { id: entry.id } });
        return;
      }
      if (!entry.patientId) return;
      nav.setSelectedPatientId(Number(entry.patientId));
      nav.setPatientView("edit");
      nav.setInitialPatientTab("notes");
      void sessionOfNote(entry).then((sessionId) =>
        navigate({ to: "/patients/$id/notes", params: { id: entry.patientId }, search: sessionId ? { sessionId } : {} }),
      );
    },
    [navigate],
  );
}

export function useSeeAllResults() {
  const navigate = useNavigate();
  return useCallback(
    (text: string) => {
      useNavigationStore.getState().setSearchQuery(text);
      void navigate({ to: "/search" });
    },
    [navigate],
  );
}
