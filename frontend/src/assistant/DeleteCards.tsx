// The cards under the conversation: a deletion the model proposes, and what
// the deletion did.

import { ChevronRight, CircleCheck, LoaderCircle, RotateCw, ShieldAlert, TriangleAlert } from "lucide-react";
import { useState } from "react";
import type { AssistantDeleteFailure, AssistantTarget } from "./bridge";
import { BusyButton } from "../components/BusyButton";

export interface DeleteProposalCardProps {
  title: string;
  items: AssistantTarget[];
  totalLabel: string;
  warning: string;
  irreversibleLabel: string;
  confirmLabel: string;
  cancelLabel: string;
  busy: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function DeleteProposalCard(props: DeleteProposalCardProps) {
  return (
    <div className="ai-card ai-card--danger" role="group" aria-label={props.title}>
      <div className="ai-card__header">
        <ShieldAlert size={16} aria-hidden />
        <span>{props.title}</span>
      </div>
      <ul className="ai-card__items">
        {props.items.map((item) => (
          <li key={item.id} className="ai-card__item">
            <span className="ai-card__label" title={item.label}>
              {item.label}
            </span>
            {item.irreversible && <span className="ai-card__tag">{props.irreversibleLabel}</span>}
            {item.detail && <span className="ai-card__detail">{item.detail}</span>}
          </li>
        ))}
      </ul>
      <div className="ai-card__footer">
        <span>{props.totalLabel}</span>
        <span className="ai-card__warning">
          <TriangleAlert size={13} aria-hidden />
          {props.warning}
        </span>
      </div>
      <div className="ai-card__actions">
        <BusyButton className="ai-card__cancel" busy={props.busy} onClick={props.onCancel}>
          {props.cancelLabel}
        </BusyButton>
        <BusyButton className="ai-card__confirm" busy={props.busy} onClick={props.onConfirm}>
          {props.busy && <LoaderCircle size={14} className="ai-spin" aria-hidden />}
          {props.confirmLabel}
        </BusyButton>
      </div>
    </div>
  );
}

export interface DeleteResultCardProps {
  successLabel: string;
  failedLabel: string;
  failures: AssistantDeleteFailure[];
  detailsLabel: string;
  /** Shown when some files are removed only at the next system restart. */
  rebootNotice: string | null;
}

export function DeleteResultCard(props: DeleteResultCardProps) {
  const [expanded, setExpanded] = useState(false);
  return (
    <div className="ai-card ai-card--result" role="status">
      <div className="ai-card__header ai-card__header--success">
        <CircleCheck size={16} aria-hidden />
        <span>{props.successLabel}</span>
      </div>
      {props.failures.length > 0 && (
        <>
          <button type="button" className="ai-card__failures" aria-expanded={expanded} onClick={() => setExpanded((value) => !value)}>
            <ChevronRight size={13} className={expanded ? "ai-card__chevron--open" : ""} aria-hidden />
            <TriangleAlert size={13} aria-hidden />
            <span>{props.failedLabel}</span>
            <span className="ai-card__details-link">{props.detailsLabel}</span>
          </button>
          {expanded && (
            <ul className="ai-card__failure-list">
              {props.failures.map((failure, index) => (
                <li key={index}>
                  {failure.name && <span className="ai-card__failure-name">{failure.name}</span>}
                  <span className="ai-card__failure-reason">{failure.reason}</span>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
      {props.rebootNotice && (
        <div className="ai-card__reboot">
          <RotateCw size={13} aria-hidden />
          {props.rebootNotice}
        </div>
      )}
    </div>
  );
}
