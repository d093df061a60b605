import type { Config, DriveStep } from "driver.js";
import { useEffect, useRef } from "react";
import { t } from "../i18n";

export type TourName = "global" | "sessions" | "patient" | "activity";
export const TOUR_START_DELAY_MS = 600;

export interface TourStep {
  mark: string;
  titleKey: string;
  descriptionKey: string;
  side?: "top" | "right" | "bottom" | "left";
  align?: "start" | "center" | "end";
}

export const tourDoneKey = (name: TourName) => `tolvarek:tour:${name}:done`;

export function isTourDone(name: TourName): boolean {
  try {
    return !!window.localStorage.getItem(tourDoneKey(name));
  } catch {
    return false;
  }
}

export function forgetTour(name: TourName): void {
  try {
    window.localStorage.removeItem(tourDoneKey(name));
  } catch {
    // Nothing stored, nothing to forget.
  }
}

function markDone(name: TourName): void {
  try {
    window.localStorage.setItem(tourDoneKey(name), "1");
  } catch {
    // The tour may then start again next time.
  }
}

// The overlay facility, replaceable in tests. The real one, with its style sheet, loads on the
// first tour: most visits show none.
type OverlayFactory = (config: Config) => { drive: (index?: number) => void };
let overlay: OverlayFactory | null = null;
export function setTourOverlay(factory: OverlayFactory | null): void {
  overlay = factory;
}
async function loadOverlay(): Promise<OverlayFactory> {
  const [module] = await Promise.all([import("driver.js"), import("driver.js/dist/driver.css")]);
  return module.driver;
}

const step = (prefix: string, mark: string, side?: TourStep["side"], align?: TourStep["align"]): TourStep => ({
  mark,
  titleKey: `${prefix}.title`,
  descriptionKey: `${prefix}.description`,
  side,
  align,
});

export const GLOBAL_TOUR: TourStep[] = [
  step("tour.global.sessions", "tour-sessions"),
  step("tour.global.patients", "tour-patients"),
  step("tour.global.stats", "tour-stats"),
  step("tour.global.dashboard", "tour-dashboard"),
];

// The session list decides which marks its row steps point at (a card below 768 px, a table row
// above) when it computes its steps.
export function sessionsTour(narrow: boolean): TourStep[] {
  return [
    step("tour.sessions.filters", "tour-sessions-filters", "bottom", "start"),
    step("tour.sessions.table", narrow ? "tour-sessions-item-mobile" : "tour-sessions-item-desktop", "top", "start"),
    step("tour.sessions.create", "tour-sessions-create", "bottom", "end"),
    step("tour.sessions.import", "tour-sessions-import", "bottom", "end"),
    step("tour.sessions.row_menu", narrow ? "tour-sessions-menu-mobile" : "tour-sessions-menu-desktop", "top", "end"),
  ];
}

export const PATIENT_TOUR: TourStep[] = [
  step("tour.patient.header", "tour-patient-header"),
  step("tour.patient.timeline", "tour-patient-timeline"),
  step("tour.patient.create", "tour-patient-create", "bottom", "end"),
];

export const ACTIVITY_TOUR: TourStep[] = [
  step("tour.activity.period", "tour-activity-period"),
  step("tour.activity.revenue", "tour-activity-revenue"),
  step("tour.activity.sessions", "tour-activity-sessions"),
];

export function startTour(name: TourName, steps: readonly TourStep[], onEnd?: () => void): void {
  if (steps.length === 0) return;
  const driveSteps: DriveStep[] = steps.map((s) => ({
    element: `[data-tour-id="${s.mark}"]`,
    popover: { title: t(s.titleKey), description: t(s.descriptionKey), side: s.side, align: s.align },
  }));
  const config: Config = {
    showProgress: true,
    progressText: t("tour.controls.progress", { current: "{{current}}", total: "{{total}}" }),
    nextBtnText: t("tour.controls.next"),
    prevBtnText: t("tour.controls.prev"),
    doneBtnText: t("tour.controls.done"),
    smoothScroll: true,
    steps: driveSteps,
    onHighlightStarted: (element) => element?.scrollIntoView({ behavior: "smooth", block: "center", inline: "nearest" }),
    onDestroyed: () => {
      markDone(name);
      onEnd?.();
    },
  };
  if (overlay) {
    overlay(config).drive(0);
    return;
  }
  void loadOverlay()
    .then((factory) => factory(config).drive(0))
    .catch(() => onEnd?.());
}

// Something drawn over the screen that a tour must not cover: a dialog (an import, a
// confirmation) or the search's list of results.
export function overlayOpen(): boolean {
  return document.querySelector('[role="dialog"], [role="alertdialog"], #global-search-listbox') !== null;
}
const OVERLAY_CHECK_MS = 250;

// Starts the tour 600 ms after its screen is shown, once per profile, and only once no dialog
// is open (it waits for the last one to close); leaving the screen or an emptied list cancels a
// pending start.
export function useTour(name: TourName, steps: readonly TourStep[], shown = true) {
  const latest = useRef(steps);
  latest.current = steps;
  const hasSteps = steps.length > 0;
  useEffect(() => {
    if (!shown || !hasSteps || isTourDone(name)) return;
    let timer = 0;
    const attempt = () => {
      if (overlayOpen()) {
        timer = window.setTimeout(attempt, OVERLAY_CHECK_MS);
        return;
      }
      startTour(name, latest.current);
    };
    timer = window.setTimeout(attempt, TOUR_START_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [name, shown, hasSteps]);
  return { start: () => startTour(name, latest.current), forget: () => forgetTour(name) };
}
