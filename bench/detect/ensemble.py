"""Ensemble of Fisher linear discriminants: Kodovsky, Fridrich & Holub, "Ensemble classifiers for
steganalysis of digital media", IEEE TIFS 7(2), 2012. Each base learner sees a random subspace of
d_sub features and a bootstrap sample of the training pairs; the ensemble decides by majority
vote. d_sub is chosen by the out-of-bag error among a few values; L is fixed."""

import numpy as np


class FldEnsemble:
    def __init__(self, learners=51, d_subs=(32, 64, 128, 256, 512), seed=0):
        self.learners = learners
        self.d_subs = d_subs
        self.rng = np.random.default_rng(seed)

    def _train(self, cover, stego, d_sub):
        """Returns the base learners and the out-of-bag error."""
        n, d = cover.shape
        d_sub = min(d_sub, d)
        models = []
        votes = np.zeros((2, n))
        counted = np.zeros(n)
        for _ in range(self.learners):
            feats = self.rng.choice(d, d_sub, replace=False)
            boot = self.rng.integers(0, n, n)  # pairs: a crop's cover and stego stay together
            c, s = cover[np.ix_(boot, feats)], stego[np.ix_(boot, feats)]
            mc, ms = c.mean(axis=0), s.mean(axis=0)
            scatter = np.cov(c, rowvar=False) + np.cov(s, rowvar=False)
            # Fewer samples than features leave the scatter singular: a small ridge, relative to
            # its scale, makes the solution defined without changing a well-conditioned one.
            ridge = 1e-3 * np.trace(scatter) / d_sub + 1e-12
            w = np.linalg.solve(scatter + ridge * np.eye(d_sub), ms - mc)
            pc, ps = c @ w, s @ w
            thr = self._threshold(pc, ps)
            models.append((feats, w, thr))
            oob = np.setdiff1d(np.arange(n), boot)
            votes[0, oob] += np.sign(cover[np.ix_(oob, feats)] @ w - thr)
            votes[1, oob] += np.sign(stego[np.ix_(oob, feats)] @ w - thr)
            counted[oob] += 1
        seen = counted > 0
        errors = np.concatenate([votes[0, seen] >= 0, votes[1, seen] <= 0])
        return models, float(errors.mean()) if errors.size else 0.5

    @staticmethod
    def _threshold(pc, ps):
        """The threshold with the least total error on the training projections."""
        values = np.concatenate([pc, ps])
        labels = np.concatenate([np.zeros(len(pc)), np.ones(len(ps))])
        order = np.argsort(values)
        values, labels = values[order], labels[order]
        # Error when the threshold lies just above values[i]: covers above it + stegos below it.
        miss = np.cumsum(labels)
        false_alarm = (1 - labels).sum() - np.cumsum(1 - labels)
        i = int(np.argmin(miss + false_alarm))
        return (values[i] + values[min(i + 1, len(values) - 1)]) / 2

    def fit(self, cover, stego):
        self.mean = np.concatenate([cover, stego]).mean(axis=0)
        self.std = np.concatenate([cover, stego]).std(axis=0) + 1e-12
        cover, stego = (cover - self.mean) / self.std, (stego - self.mean) / self.std
        best = None
        for d_sub in self.d_subs:
            if d_sub > cover.shape[1] and best is not None:
                break
            models, err = self._train(cover, stego, d_sub)
            if best is None or err < best[1]:
                best = (models, err, d_sub)
        self.models, self.oob_error, self.d_sub = best
        return self

    def score(self, x):
        """Votes for 'stego' minus votes for 'cover', with the mean margin to break ties."""
        x = (x - self.mean) / self.std
        margins = np.stack([x[:, f] @ w - t for f, w, t in self.models])
        spread = margins.std(axis=1, keepdims=True) + 1e-12
        return np.sign(margins).sum(axis=0) + 1e-3 * (margins / spread).mean(axis=0)
