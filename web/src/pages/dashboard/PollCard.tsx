// The poll card: an ended poll's result, the open poll with "End poll", or the form for a new one.
import { useState } from "react";
import { ytControls } from "../../live/pageControls";
import {
  affordable, ANSWER_MAX, ANSWERS_MAX, chars, costOf, normalise, pollProblem, useYtControls, type Refusal, type YtControls,
} from "../../live/ytControls";
import { ControlsNotice } from "./ControlsPieces";
import { pollResultView } from "./controls";
import { strings } from "./strings";

const p = strings.poll;

export function PollCard({ controls = ytControls() }: { controls?: YtControls }) {
  const s = useYtControls(controls);
  const state = controls.state();
  const [question, setQuestion] = useState("");
  const [answers, setAnswers] = useState(["", ""]);
  const [tried, setTried] = useState(false);
  const [refusal, setRefusal] = useState<Refusal | null>(null);
  if (state !== "ok") return <ControlsNotice state={state} controls={controls} />;

  if (s.pollResult !== null && s.poll === null) {
    const view = pollResultView(s.pollResult);
    return (
      <div className="yt-poll result">
        <div className="yt-poll-head"><strong>{view.heading}</strong><button className="btn small" onClick={() => controls.dismissPollResult()}>{p.newPoll}</button></div>
        <p className="yt-poll-question">{s.pollResult.question}</p>
        <ul className="yt-poll-rows">
          {view.rows.map((r, i) => (
            <li key={i} className={r.top ? "top" : undefined}>
              <div className="yt-poll-row"><span>{r.text}</span><span className="yt-poll-share">{r.share}</span></div>
              <div className="yt-bar"><span style={{ width: `${r.width}%` }} /></div>
            </li>
          ))}
        </ul>
        {!view.shared && <p className="muted">{p.unshared}</p>}
      </div>
    );
  }

  if (s.poll !== null) {
    const end = async () => {
      setRefusal(null);
      const outcome = await controls.endPoll();
      if (!outcome.ok && outcome.refusal.code !== "no_poll") setRefusal(outcome.refusal);
    };
    return (
      <div className="yt-poll open">
        <strong>{p.open}</strong>
        <p className="yt-poll-question">{s.poll.question}</p>
        <div className="yt-poll-chips">{s.poll.options.map((o, i) => <span key={i} className="chip" title={o}>{o}</span>)}</div>
        <div className="yt-poll-actions">
          <button className="btn small primary" disabled={s.busy.endPoll} onClick={() => void end()}>
            {s.busy.endPoll && <span className="spinner" aria-hidden="true" />}{p.end}
          </button>
          <span className="muted">{p.showsVotes(costOf(s.quota, "endPoll"))}</span>
        </div>
        {refusal && <p className="yt-problem" role="alert">{refusal.message}</p>}
      </div>
    );
  }

  const cost = costOf(s.quota, "poll");
  const canPay = affordable(s.quota, cost);
  const problem = pollProblem(question, answers);
  const start = async () => {
    setTried(true);
    setRefusal(null);
    if (problem !== null || s.busy.poll || !canPay) return;
    const outcome = await controls.createPoll(normalise(question), answers.map(normalise).filter((a) => a !== ""));
    if (outcome.ok) {
      setQuestion("");
      setAnswers(["", ""]);
      setTried(false);
    } else setRefusal(outcome.refusal);
  };
  const shown = refusal?.message ?? (tried ? problem : null);
  return (
    <div className="yt-poll form">
      <input aria-label={p.question} placeholder={p.questionPlaceholder} maxLength={200} value={question} onChange={(e) => setQuestion(e.target.value)} />
      <ol className="yt-poll-answers">
        {answers.map((a, i) => (
          <li key={i}>
            <input aria-label={p.answer(i + 1)} placeholder={p.answer(i + 1)} maxLength={70} value={a}
              aria-invalid={chars(normalise(a)) > ANSWER_MAX} onChange={(e) => setAnswers(answers.map((x, j) => (j === i ? e.target.value : x)))} />
            {answers.length > 2 && (
              <button className="btn small ghost" aria-label={p.remove(i + 1)} onClick={() => setAnswers(answers.filter((_, j) => j !== i))}>×</button>
            )}
          </li>
        ))}
      </ol>
      <div className="yt-poll-actions">
        {answers.length < ANSWERS_MAX && <button className="btn small ghost" onClick={() => setAnswers([...answers, ""])}><span aria-hidden="true">+ </span>{p.add}</button>}
        <span className="grow" />
        <span className="muted">{canPay ? p.cost(Math.max(0, cost - 1)) : p.usedUp}</span>
        <button className="btn small primary" disabled={s.busy.poll || !canPay || (tried && problem !== null)} onClick={() => void start()}>{p.start}</button>
      </div>
      {shown && <p className="yt-problem" role="alert">{shown}</p>}
    </div>
  );
}
