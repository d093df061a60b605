import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { FilterChip, StatCard, StatusPill } from "./pageBlocks";

describe("page blocks", () => {
  it("a filter chip's cross removes without toggling, also from the keyboard", () => {
    const onToggle = vi.fn();
    const onRemove = vi.fn();
    render(<FilterChip label="Payées" selected count={3} onToggle={onToggle} onRemove={onRemove} />);
    const remove = screen.getByRole("button", { name: "Retirer le filtre" });
    fireEvent.click(remove);
    fireEvent.keyDown(remove, { key: "Enter" });
    fireEvent.keyDown(remove, { key: " " });
    expect(onRemove).toHaveBeenCalledTimes(3);
    expect(onToggle).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("Payées"));
    expect(onToggle).toHaveBeenCalledTimes(1);
    expect(screen.getByText("3")).toBeTruthy();
  });

  it("a status pill draws its dot only without an icon", () => {
    const { rerender } = render(<StatusPill tone="success" dot>Payée</StatusPill>);
    expect(screen.queryByTestId("pill-dot")).not.toBeNull();
    rerender(<StatusPill tone="success" dot icon="✓">Payée</StatusPill>);
    expect(screen.queryByTestId("pill-dot")).toBeNull();
  });

  it("a stat card hides value and delta while loading", () => {
    const { container, rerender } = render(<StatCard label="CA" value="1 200 €" delta={{ value: 12.34, direction: "up" }} />);
    expect(container.textContent?.replace(/[\u00a0\u202f]/g, " ")).toContain("+12,3 %");
    rerender(<StatCard label="CA" value="1 200 €" delta={{ value: 12.34, direction: "up" }} loading />);
    expect(container.textContent).not.toContain("1 200 €");
    expect(container.textContent).not.toContain("12,3");
  });
});
