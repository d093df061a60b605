import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EmailSendJobStatus } from "../../ipc/records";
import { renderApp } from "../../test/renderApp";
import { useDatabaseStore } from "../../stores/databaseStore";
import { installBridge, removeBridge, type MockBridge } from "../../test/bridge";
import { tourDoneKey } from "../../shared/tours";
import { DELIVERY_UPDATED_EVENT, detailItems, HIDE_DELAY_MS, POLL_INTERVAL_MS } from "./EmailQueuePanel";
import fr from "../../shared/email/locales/fr.json";
import { applyPoll, newPollMemory, useEmailQueueStore, wordedError } from "../../shared/email/queueStore";

const job = (id: string, extra: Partial<EmailSendJobStatus> = {}): EmailSendJobStatus => ({
  job_id: id, status: "running", sent: 0, total: 2, error: null, recipient: null, deliveries: [], ...extra,
});
const delivery = (ids: number[], status: string, at: string, extra = {}) => ({ session_ids: ids, status, recipient: "cam@example.test", error: null, sent_at: at, ...extra });
const resetStore = () => useEmailQueueStore.setState({ isVisible: false, isMinimized: false, isDetailsOpen: false, jobs: {} });

describe("the queue store's polls", () => {
  beforeEach(resetStore);

  it("adds a job shown at 0 of 0, then takes the backend's values with nulls for what is missing", () => {
    useEmailQueueStore.getState().addJob("job-a");
    const s = useEmailQueueStore.getState();
    expect(s.isVisible).toBe(true);
    expect(s.jobs["job-a"]).toMatchObject({ status: "running", sent: 0, total: 0, error: null, deliveries: [] });
    applyPoll([{ ...job("job-a"), deliveries: [{ session_ids: [3], status: "failed", sent_at: "2026-03-01T10:00:00Z" }] } as unknown as EmailSendJobStatus], newPollMemory());
    expect(useEmailQueueStore.getState().jobs["job-a"].deliveries).toEqual([{ sessionIds: [3], status: "failed", recipient: null, error: null, sentAt: "2026-03-01T10:00:00Z" }]);
  });

  it("reports a completed delivery once however many polls bring it, and a finished job only when seen running before", () => {
    const memory = newPollMemory();
    const sent = delivery([1, 2], "completed", "2026-03-01T10:00:00.5Z");
    expect(applyPoll([job("a"), job("b", { status: "completed", sent: 1, total: 1 })], memory)).toEqual({ deliveriesUpdated: false, finished: [] });
    const second = applyPoll([job("a", { sent: 1, deliveries: [sent] })], memory);
    expect(second.deliveriesUpdated).toBe(true);
    const third = applyPoll([job("a", { status: "failed", sent: 1, error: "boom", deliveries: [sent, delivery([3], "failed", "2026-03-01T10:00:09Z")] })], memory);
    expect(third.deliveriesUpdated).toBe(false);
    expect(third.finished.map((j) => [j.jobId, j.status])).toEqual([["a", "failed"]]);
    // The next poll of the same failed job announces nothing again.
    expect(applyPoll([job("a", { status: "failed", sent: 1, deliveries: [sent] })], memory).finished).toEqual([]);
  });

  it.each([
    ["[smtp] smtp_not_configured", "Impossible d’envoyer des e-mails tant que la configuration SMTP n’est pas renseignée."],
    ["Validation: SESSION MUST BE INVOICED BEFORE SENDING BY EMAIL", "La séance doit être facturée avant l’envoi par e-mail."],
    ["[email] patient email is missing for this session", "Ce patient n’a pas d’adresse e-mail : rien ne lui a été envoyé."],
    ["[send_email_smtp] Login denied", "Identifiant ou mot de passe refusé par le serveur d’envoi."],
    ["[smtp_test_connection] Could not resolve host: mail.example.invalid", "Serveur d’envoi introuvable : vérifiez son adresse."],
    ["[smtp_test_connection] the server offers no supported authentication mechanism (PLAIN or LOGIN)", "Le serveur d’envoi ne propose aucune méthode d’identification prise en charge (PLAIN ou LOGIN)."],
    ["[send_email_smtp] Operation timed out after 30000 milliseconds with 0 bytes received", "Le serveur d’envoi n’a pas répondu à temps : vérifiez le port et la sécurité (SSL/TLS ou STARTTLS)."],
    ["[send_patient_email] smtp send timed out", "Le serveur d’envoi n’a pas répondu à temps : vérifiez le port et la sécurité (SSL/TLS ou STARTTLS)."],
    ["[send_email_smtp] SSL peer certificate or SSH remote key was not OK", "La connexion sécurisée au serveur d’envoi a échoué (certificat ou chiffrement)."],
    ["[send_email_smtp] Failed to connect to 127.0.0.1 port 2525: Connection refused", "Connexion au serveur d’envoi impossible : vérifiez son adresse et le port."],
    ["550 refused", "Le serveur d’envoi a refusé le destinataire."],
    // A 4xx reply is "not now", whichever command it answers (a refused recipient names RCPT).
    ["[send_email_smtp] temporary refusal by the mail server (451): Weird server reply", "Le serveur d’envoi refuse l’envoi pour le moment : réessayez plus tard."],
    ["[send_email_smtp] temporary refusal by the mail server (450): RCPT failed: 450", "Le serveur d’envoi refuse l’envoi pour le moment : réessayez plus tard."],
    // Silence after the whole message: not a plain time-out, the patient may have it.
    ["[send_email_smtp] uncertain delivery: the mail server did not confirm the message (server response timeout)", "Le serveur d’envoi n’a pas confirmé le message : le patient l’a peut-être reçu. Envoi incertain : vérifiez avant de renvoyer."],
    ["[smtp_security] tls_required_for_authentication", "Sans chiffrement, le mot de passe ne part que vers un serveur local : choisissez STARTTLS ou SSL/TLS."],
    ["[send_email_smtp] something new", "L’envoi par le serveur d’envoi a échoué."],
    ["[Database] disk full", "[Database] disk full"],
  ])("words the error %j in French", (text, shown) => {
    expect(wordedError(text, (k) => (fr as Record<string, string>)[k])).toBe(shown);
  });

  it("announces a job this page queued that has already failed by the first poll", () => {
    useEmailQueueStore.getState().addJob("c");
    const outcome = applyPoll([job("c", { status: "failed", error: "[email] patient email is missing for this session" })], newPollMemory());
    expect(outcome.finished.map((j) => [j.jobId, j.status])).toEqual([["c", "failed"]]);
  });

  it("lists details by status, newest first, the running section always empty", () => {
    applyPoll([job("a", { deliveries: [delivery([1], "completed", "2026-03-01T10:00:00Z"), delivery([2], "completed", "2026-03-01T11:00:00Z"), delivery([3], "failed", "2026-03-01T12:00:00Z")] })], newPollMemory());
    const jobs = Object.values(useEmailQueueStore.getState().jobs);
    expect(detailItems(jobs, "completed").map((i) => i.delivery.sessionIds)).toEqual([[2], [1]]);
    expect(detailItems(jobs, "failed").map((i) => i.delivery.sessionIds)).toEqual([[3]]);
    expect(detailItems(jobs, "running")).toEqual([]);
  });
});

describe("the queue panel", () => {
  let bridge: MockBridge;
  let answers: Array<(jobs: EmailSendJobStatus[]) => void>;
  let summary = { total: 1, running: 1, completed: 0, failed: 0 };
  const calls = (name: string) => bridge.calls.filter(([c]) => c === name).length;

  beforeEach(() => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    resetStore();
    for (const tour of ["sessions", "global", "patient"] as const) window.localStorage.setItem(tourDoneKey(tour), "1");
    answers = [];
    summary = { total: 1, running: 1, completed: 0, failed: 0 };
    bridge = installBridge({
      get_onboarding_status: () => true,
      get_email_send_jobs: () => new Promise<EmailSendJobStatus[]>((resolve) => answers.push(resolve)),
      get_email_send_summary: () => summary,
    });
  });
  afterEach(() => {
    vi.useRealTimers();
    removeBridge();
    window.localStorage.clear();
  });

  const start = async () => {
    renderApp("/", { unlocked: true });
    await screen.findByTestId("frame");
    act(() => useEmailQueueStore.getState().addJob("job-aaaaaaaa-1"));
    return screen.findByTestId("email-queue");
  };

  it("starts the next poll only once the previous one has answered", async () => {
    const panel = await start();
    expect(panel.textContent).toContain("Progression : 0/0");
    await waitFor(() => expect(calls("get_email_send_jobs")).toBe(1));
    await act(() => vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 5));
    expect(calls("get_email_send_jobs")).toBe(1);
    await act(async () => answers[0]([job("job-aaaaaaaa-1", { sent: 1 })]));
    await waitFor(() => expect(panel.textContent).toContain("Progression : 1/2"));
    expect(panel.textContent).toContain("File : 1 en cours · 0 terminés · 0 en échec");
    expect(panel.textContent).toContain("Statut : en cours");
    await act(() => vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS + 50));
    expect(calls("get_email_send_jobs")).toBe(2);
  });

  it("announces the failure once, reloads the sessions once per new delivery, then hides 10 s after the last job ends", async () => {
    const reloads = vi.fn();
    window.addEventListener(DELIVERY_UPDATED_EVENT, reloads);
    const panel = await start();
    await waitFor(() => expect(answers.length).toBe(1));
    const first = delivery([1], "completed", "2026-03-01T10:00:00Z");
    await act(async () => answers[0]([job("job-aaaaaaaa-1", { sent: 1, deliveries: [first] })]));
    await waitFor(() => expect(reloads).toHaveBeenCalledTimes(1));
    summary = { total: 1, running: 0, completed: 0, failed: 1 };
    await act(() => vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS + 50));
    await act(async () =>
      answers[1]([job("job-aaaaaaaa-1", { status: "failed", sent: 1, error: "[smtp] smtp_not_configured", deliveries: [first, delivery([2], "failed", "2026-03-01T10:00:09Z", { error: "550 refused" })] })]),
    );
    await waitFor(() => expect(panel.textContent).toContain("Impossible d’envoyer des e-mails tant que la configuration SMTP n’est pas renseignée."));
    expect(reloads).toHaveBeenCalledTimes(1);
    expect(panel.textContent).toContain("Statut : en échec");
    expect(panel.textContent).not.toContain("failed");
    expect(await screen.findByText("Échec de l’envoi : Impossible d’envoyer des e-mails tant que la configuration SMTP n’est pas renseignée.")).toBeTruthy();
    // Polling stopped with nothing running.
    await act(() => vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3));
    expect(calls("get_email_send_jobs")).toBe(2);
    await act(() => vi.advanceTimersByTimeAsync(HIDE_DELAY_MS));
    expect(screen.queryByTestId("email-queue")).toBeNull();
    window.removeEventListener(DELIVERY_UPDATED_EVENT, reloads);
  });

  it("forgets every address and error of its jobs at the lock, and after the unlock still tells the end of a job it saw running", async () => {
    await start();
    await waitFor(() => expect(answers.length).toBe(1));
    const sent = delivery([1], "completed", "2026-03-01T10:00:00Z");
    const refused = delivery([2], "failed", "2026-03-01T10:00:05Z", { recipient: "dom@example.test", error: "550 dom@example.test unknown" });
    await act(async () => answers[0]([job("job-aaaaaaaa-1", { sent: 1, recipient: "cam@example.test", error: "550 dom@example.test unknown", deliveries: [sent, refused] })]));
    await waitFor(() => expect(useEmailQueueStore.getState().jobs["job-aaaaaaaa-1"].deliveries).toHaveLength(2));

    act(() => useDatabaseStore.getState().setDatabaseUnlocked(false));
    await waitFor(() => expect(screen.queryByTestId("email-queue")).toBeNull());
    const kept = JSON.stringify(useEmailQueueStore.getState().jobs);
    expect(kept).not.toContain("example.test");
    expect(kept).not.toContain("550");
    expect(useEmailQueueStore.getState().jobs["job-aaaaaaaa-1"]).toMatchObject({ status: "running", sent: 1, total: 2, recipient: null, error: null, deliveries: [] });

    summary = { total: 1, running: 0, completed: 0, failed: 1 };
    act(() => useDatabaseStore.getState().setDatabaseUnlocked(true));
    await waitFor(() => expect(answers.length).toBe(2));
    await act(async () => answers[1]([job("job-aaaaaaaa-1", { status: "failed", sent: 1, error: "[smtp] smtp_not_configured" })]));
    expect(await screen.findByText("Échec de l’envoi : Impossible d’envoyer des e-mails tant que la configuration SMTP n’est pas renseignée.")).toBeTruthy();
  });

  it("stays while its details are open, the failed delivery listed and the running section empty", async () => {
    summary = { total: 1, running: 0, completed: 0, failed: 1 };
    await start();
    await waitFor(() => expect(answers.length).toBe(1));
    await userEvent.click(screen.getByRole("button", { name: "Voir les détails" }));
    await act(async () => answers[0]([job("job-aaaaaaaa-1", { status: "failed", error: "boom", deliveries: [delivery([4, 5], "failed", "2026-03-01T10:00:09Z", { error: "550 refused" })] })]));
    const details = await screen.findByRole("dialog");
    await act(() => vi.advanceTimersByTimeAsync(HIDE_DELAY_MS * 2));
    expect(screen.getByTestId("email-queue")).toBeTruthy();
    const failed = within(details).getByRole("region", { name: "En échec" });
    expect(failed.textContent).toContain("Séances: 4, 5");
    expect(failed.textContent).toContain("550 refused");
    expect(within(details).getByRole("region", { name: "En cours" }).textContent).toContain("—");
  });

  it("pages a long list of failed deliveries eight at a time with the kit's pagination", async () => {
    summary = { total: 1, running: 0, completed: 0, failed: 1 };
    await start();
    await waitFor(() => expect(answers.length).toBe(1));
    await userEvent.click(screen.getByRole("button", { name: "Voir les détails" }));
    const failures = Array.from({ length: 9 }, (_, i) => delivery([100 + i], "failed", `2026-03-01T10:00:${String(10 + i)}Z`, { error: "550 refused" }));
    await act(async () => answers[0]([job("job-aaaaaaaa-1", { status: "failed", error: "boom", deliveries: failures })]));
    const failed = within(await screen.findByRole("dialog")).getByRole("region", { name: "En échec" });
    const pages = within(failed).getByRole("navigation");
    expect(pages.className).toBe("tv-pagination");
    expect(within(pages).getByText("1 / 2").className).toBe("tv-pagination__page");
    expect(failed.textContent?.match(/Séances: \d+/g)).toHaveLength(8);
    expect((within(pages).getByRole("button", { name: "Précédent" }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(within(pages).getByRole("button", { name: "Suivant" }));
    expect(within(pages).getByText("2 / 2")).toBeTruthy();
    expect(failed.textContent?.match(/Séances: \d+/g)).toHaveLength(1);
    expect((within(pages).getByRole("button", { name: "Suivant" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
